#include "core/services/env_to_site.hpp"

#include "core/base/log.hpp"
#include "core/config/bounded_file.hpp"
#include "core/engine/engine.hpp"
#include "core/platform/files.hpp"
#include "core/project/text_helpers.hpp"
#include "core/services/database_names.hpp"
#include "core/services/local_credentials.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/link_folder.hpp"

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

// The system's own words when there are some, else the message.
std::string cause_text(const Error& error) {
    return error.code() ? error.code().message() : error.message();
}

// A symbolic link is written through, so a .env shared between folders stays shared.
fs::path env_path(const fs::path& folder) {
    auto path = folder / ".env";
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        auto target = fs::canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

// The file's text; a missing file is empty. Anything that could make the rewrite lose what the
// file holds is refused.
engine::EngineResult<std::string> read_env_text(const fs::path& path) {
    auto bytes = config::read_file_bounded(path, max_env_file_bytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::string();
        if (bytes.error() == std::errc::file_too_large)
            return other(fmt::format("{} is larger than 1 MiB, so Quenlo left it as it is.", path.string()));
        return other(fmt::format("Quenlo couldn't read {} ({}), so it left the file as it is.", path.string(),
                                 bytes.error().message()));
    }
    if (!project::valid_utf8(*bytes))
        return other(
            fmt::format("{} isn't UTF-8 text, so Quenlo left it as it is. Save it as UTF-8, then try again.",
                        path.string()));
    return std::move(*bytes);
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
    auto service = find_service(*engine, service_id);
    if (!service) return std::unexpected(std::move(service.error()));
    auto site = sites::site_by_name(*engine, site_name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (database && !is_valid_db_name(*database))
        return std::unexpected(EngineError::invalid(fmt::format(
            "Quenlo can't use {} as a database name. Don't start it with - or ., or use /, \\ or :.",
            *database)));

    const auto style = env_style_for_framework(site->kind.framework);
    const auto name = database ? *database : database_name_for_site(site->name);
    // Storage and search services put the install's keys in their variables; empty ones would
    // leave the site unable to connect.
    auto credentials = load_local_credentials(engine->data_dir);
    if (!credentials)
        return other(
            fmt::format("Quenlo couldn't read its local service keys: {}", credentials.error().message()));
    auto pairs =
        service_env_template(*engine, *service, style, percent_encode_path_segment(name), *credentials);
    if (database && style == EnvStyle::laravel && sql_service(service->kind()))
        pairs.emplace_back("DB_DATABASE", sites::env_quote_value(*database));

    const auto path = env_path(site->folder);
    auto old_text = read_env_text(path);
    if (!old_text) return std::unexpected(std::move(old_text.error()));
    pairs = env_pairs_to_write(std::move(pairs), sites::parse_env_text(*old_text));
    const auto text = sites::set_env_lines(*old_text, pairs);
    // Nothing to change: leave the file (and its time, which dev servers watch) alone.
    if (text == *old_text) return {};
    // The atomic write would make missing folders; a site folder that has gone stays gone.
    std::error_code ec;
    if (!fs::is_directory(path.parent_path(), ec))
        return other(
            fmt::format("Couldn't update {}: {}", path.string(),
                        (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message()));
    if (auto written = platform::write_atomically(path, text); !written)
        return other(fmt::format("Couldn't update {}: {}", path.string(), cause_text(written.error())));
    log::info(log_target, "wrote connection variables to a site",
              {{"service", service->id}, {"site", site->name}});
    return {};
}

} // namespace wyvel::services
