#include "core/config/config_file.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/toml_source.hpp"
#include "core/codec/toml_writer.hpp"
#include "core/config/bounded_file.hpp"
#include "core/config/env_names.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>

namespace wyvel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "wyvel::config";
constexpr std::string_view file_name = "config.toml";

using codec::CodecError;

void clamp_counts(Config& config) {
    config.monitor.keep_days = warn_monitor_keep_days(config.monitor.keep_days);
    config.monitor.max_mb = check_monitor_max_mb(config.monitor.max_mb);
    config.webhooks.keep_days = clamp_webhook_keep_days(config.webhooks.keep_days);
    config.tasks.archive_done_days = clamp_archive_done_days(config.tasks.archive_done_days);
}

std::vector<RemovedSiteVariable> remove_refused_variables(Config& config) {
    std::vector<RemovedSiteVariable> removed;
    for (auto& [site, settings] : config.sites) {
        for (auto it = settings.env.begin(); it != settings.env.end();) {
            auto refusal = check_env_var_name(it->first);
            if (!refusal) {
                ++it;
                continue;
            }
            log::warn(log_target, "removing a site variable from config.toml: " + *refusal,
                      {{"site", site}, {"key", it->first}});
            removed.push_back({site, it->first});
            it = settings.env.erase(it);
        }
    }
    return removed;
}

void drop_unknown_extensions(Config& config) {
    for (auto& [name, service] : config.services) {
        std::erase_if(service.extensions, [&](const std::string& extension) {
            if (extension == "postgis") return false;
            log::warn(log_target, "config.toml lists an extension Quenlo can't add; it's ignored",
                      {{"service", name}, {"extension", extension}});
            return true;
        });
    }
}

ConfigError io_error(const fs::path& path, const Error& error) {
    // The innermost cause is the one that says what went wrong; the outer ones repeat the path.
    std::string detail = error.causes().empty() ? error.message() : error.causes().back();
    return ConfigError{ConfigError::Kind::io, path.string(), std::move(detail), error.code()};
}

} // namespace

Result<Config> parse_config_toml(std::string_view text) {
    auto fail_at = [&](const CodecError& error) { return fail(codec::toml_error_text(text, error)); };

    auto config = codec::decode_toml<Config>(text);
    if (!config) return fail_at(config.error());
    clamp_counts(*config);
    return std::move(*config);
}

ConfigResult<LoadedConfig> load_config(const fs::path& data_dir) {
    const fs::path path = data_dir / file_name;
    auto text = read_file_bounded(path, max_config_bytes);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return LoadedConfig{default_config(), {}};
        return std::unexpected(ConfigError::io(path.string(), text.error()));
    }
    // Checked before parsing so that a file in another encoding reads as unreadable, not invalid.
    if (utf8_lossy(*text) != *text)
        return std::unexpected(ConfigError::io(path.string(), std::make_error_code(std::errc::illegal_byte_sequence)));

    auto config = parse_config_toml(*text);
    if (!config) return std::unexpected(ConfigError::parse(config.error().message()));
    LoadedConfig loaded{std::move(*config), {}};
    loaded.removed = remove_refused_variables(loaded.config);
    drop_unknown_extensions(loaded.config);
    return loaded;
}

Result<std::string> config_toml(const Config& config) {
    for (const auto& [id, definition] : config.webhooks.definitions) {
        if (id == "keep_days") return fail("a webhook can't have the id keep_days");
        if (!codec::read_json<nlohmann::json>(definition.json.text).value_or(nullptr).is_object())
            return fail(fmt::format("webhooks.{} doesn't hold a table", id));
    }
    return codec::write_toml(codec::encode_json(config));
}

ConfigResult<void> save_config(const Config& config, const fs::path& data_dir) {
    auto text = config_toml(config);
    if (!text) return std::unexpected(ConfigError::serialize(text.error().message()));
    if (text->size() > max_config_bytes) return std::unexpected(ConfigError::too_large());

    const fs::path path = data_dir / file_name;
    // Site environments hold credentials. The replacement takes the old file's mode, so an old
    // file made readable to others is tightened first.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        platform::make_private(path, false);
    if (auto written = platform::write_atomically(path, *text); !written)
        return std::unexpected(io_error(path, written.error()));
    return {};
}

std::vector<RemovedVariablesNotice> removed_variables_notices(const std::vector<RemovedSiteVariable>& removed) {
    std::map<std::string, std::vector<std::string>> by_site;
    for (const auto& variable : removed) by_site[variable.site].push_back(variable.key);
    std::vector<RemovedVariablesNotice> notices;
    for (const auto& [site, names] : by_site) {
        std::string listed = names.back();
        if (names.size() > 1) {
            std::vector<std::string> first(names.begin(), names.end() - 1);
            listed = fmt::format("{} and {}", fmt::join(first, ", "), names.back());
        }
        notices.push_back({"env-removed:" + site,
                           fmt::format("Quenlo removed {} from {}'s environment variables, because sites can't set "
                                       "{} any more. Put PHP settings in php.ini for the site's PHP version instead "
                                       "(Runtimes).",
                                       listed, site, names.size() == 1 ? "it" : "them")});
    }
    return notices;
}

ConfigResult<void> change_config(Config& live, const fs::path& data_dir, const std::function<void(Config&)>& change) {
    Config next = live;
    change(next);
    if (auto saved = save_config(next, data_dir); !saved) return saved;
    live = std::move(next);
    return {};
}

} // namespace wyvel::config
