#include "core/services/sites/env_to_site.hpp"

#include "core/base/log.hpp"
#include "core/base/quoting.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/project/file/plain_file.hpp"
#include "core/project/text_helpers.hpp"
#include "core/services/sites/database_names.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;

constexpr std::string_view log_target = "services";

std::unexpected<EngineError> other(std::string text) {
    return std::unexpected(EngineError::other(std::move(text)));
}

bool sql_service(ServiceKind kind) {
    return kind == ServiceKind::mysql || kind == ServiceKind::mariadb || kind == ServiceKind::postgres;
}

} // namespace

EnvStyle env_style_for_framework(std::string_view framework) {
    if (framework == "Laravel" || framework == "Statamic" || framework == "Laravel Octane")
        return EnvStyle::laravel;
    if (framework == "Rails") return EnvStyle::rails;
    return EnvStyle::generic;
}

EnvVars env_pairs_to_write(EnvVars pairs, const sites::EnvMap& old) {
    auto client = old.find("REDIS_CLIENT");
    if (client != old.end() && !client->second.empty())
        std::erase_if(pairs, [](const auto& pair) { return pair.first == "REDIS_CLIENT"; });
    return pairs;
}

engine::EngineResult<void> env_to_site(std::shared_ptr<engine::Engine> engine, std::string service_id,
                                       std::string site_name, std::optional<std::string> database) {
    auto found = find_service(*engine, service_id);
    if (!found) return std::unexpected(std::move(found.error()));
    // The lines the Services screen shows, on the port it shows.
    const auto settings = engine::services_snapshot(*engine);
    const auto service = as_shown(*engine, settings, list_services(settings), std::move(*found));
    auto site = sites::site_by_name(*engine, site_name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (database && database->empty()) database.reset();
    if (database && !is_valid_db_name(*database))
        return std::unexpected(EngineError::invalid(fmt::format(
            "Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \\ or :.",
            *database)));

    const auto style = env_style_for_framework(site->kind.framework);
    const auto name = database ? *database : database_name_for_site(site->name);
    // Storage and search services put the install's keys in their variables; empty ones would
    // leave the site unable to connect.
    auto credentials = load_local_credentials(data_dir_of(*engine));
    if (!credentials)
        return other(
            fmt::format("Quenlo couldn't read its local service keys: {}", credentials.error().message()));
    auto pairs =
        service_env_template(*engine, service, style, percent_encode_segment(name), *credentials);
    if (database && style == EnvStyle::laravel && sql_service(service.kind()))
        pairs.emplace_back("DB_DATABASE", sites::env_quote_value(*database));

    // Anything that could make the rewrite lose what the file holds is refused, and a link is only
    // followed to a file inside the site.
    const auto path = site->folder / ".env";
    bool utf8 = true;
    auto change = [&](std::optional<std::string_view> old) -> std::optional<std::string> {
        const std::string_view text = old.value_or("");
        if (!project::valid_utf8(text)) {
            utf8 = false;
            return std::nullopt;
        }
        auto text_after = sites::set_env_values(text, env_pairs_to_write(pairs, sites::parse_env_text(text)));
        // Nothing to change: leave the file (and its time, which dev servers watch) alone.
        if (text_after == text) return std::nullopt;
        return text_after;
    };
    auto written = project::rewrite_plain_file(site->folder, ".env", max_env_file_bytes, change);
    if (!utf8)
        return other(
            fmt::format("{} isn't UTF-8 text, so Quenlo left it as it is. Save it as UTF-8, then try again.",
                        path.string()));
    if (!written) {
        using Kind = project::RewriteError::Kind;
        switch (written.error().kind) {
        case Kind::too_large:
            return other(fmt::format("{} is larger than 1 MiB, so Quenlo left it as it is.", path.string()));
        case Kind::leads_out:
            return other(fmt::format("{} is a link that leads out of the site, so Quenlo left it as it is.",
                                     path.string()));
        case Kind::unreadable:
            return other(fmt::format("Quenlo couldn't read {} ({}), so it left the file as it is.", path.string(),
                                     written.error().code.message()));
        case Kind::unwritable: break;
        }
        return other(fmt::format("Couldn't update {}: {}", path.string(), written.error().code.message()));
    }
    if (!*written) return {};
    log::info(log_target, "wrote connection variables to a site",
              {{"service", service.id}, {"site", site->name}});
    return {};
}

} // namespace wyvel::services
