#include "core/config/config_file.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/toml_source.hpp"
#include "core/codec/toml_writer.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/bounded_file.hpp"
#include "core/config/env_names.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/config/webhook_settings.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace wyvel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "wyvel::config";
constexpr std::string_view file_name = "config.toml";

using codec::CodecError;

void clamp_counts(Config& config) {
    config.monitor->keep_days = warn_monitor_keep_days(config.monitor->keep_days);
    config.monitor->max_mb = check_monitor_max_mb(config.monitor->max_mb);
    config.webhooks->keep_days = clamp_webhook_keep_days(config.webhooks->keep_days);
    config.tasks->archive_done_days = clamp_archive_done_days(config.tasks->archive_done_days);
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

// What tells a file apart from the one last read or written: its identity, size and time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

// None: there is no file.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The stamp of each config.toml as this process last read or wrote it. A file never read here has
// no entry, and nothing to compare with.
struct KnownFiles {
    std::mutex lock;
    std::map<fs::path, std::optional<FileStamp>> stamps;
};

KnownFiles& known_files() {
    static KnownFiles known;
    return known;
}

void remember(const fs::path& path, std::optional<FileStamp> stamp) {
    auto& known = known_files();
    std::lock_guard hold(known.lock);
    known.stamps[path] = stamp;
}

// "20261219-100102", UTC.
std::string file_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

ConfigError io_error(const fs::path& path, const Error& error) {
    // The innermost cause is the one that says what went wrong; the outer ones repeat the path.
    std::string detail = error.causes().empty() ? error.message() : error.causes().back();
    return ConfigError{ConfigError::Kind::io, path.string(), std::move(detail), error.code()};
}

} // namespace

Result<Config> parse_config_toml(std::string_view text) {
    auto fail_at = [&](const CodecError& error) { return fail(codec::toml_error_text(text, error)); };

    auto table = codec::parse_toml(text);
    if (!table) return fail_at(table.error());
    auto config = codec::decode_toml<Config>(*table);
    if (!config) return fail_at(config.error());
    // Each definition must read as one: a wrong value in a webhook is a wrong value of the file.
    // It is kept as read, so the next save writes every member in its place and drops the ones
    // no webhook has.
    for (auto& [id, raw] : config->webhooks->definitions) {
        const auto* node = (*table)["webhooks"][id].node();
        auto read = node ? codec::decode_toml<WebhookSettings>(*node) : codec::decode_json<WebhookSettings>(raw.json.text);
        if (!read) {
            const auto where = read.error().path_text();
            return fail(fmt::format("webhooks.{}{}{}: {}", id, where.empty() ? "" : ".", where, read.error().message));
        }
        raw.json.text = codec::write_json(*read);
    }
    clamp_counts(*config);
    return std::move(*config);
}

ConfigResult<LoadedConfig> load_config(const fs::path& data_dir) {
    const fs::path path = data_dir / file_name;
    // Taken before the read: an edit during it shows as a change at the next save.
    const auto stamp = stamp_of(path);
    auto text = read_file_bounded(path, max_config_bytes);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) {
            remember(path, std::nullopt);
            return LoadedConfig{default_config(), {}};
        }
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
    remember(path, stamp);
    return loaded;
}

bool take_hand_edit(Config& live, const fs::path& data_dir) {
    const fs::path path = data_dir / file_name;
    const auto now = stamp_of(path);
    {
        auto& known = known_files();
        std::lock_guard hold(known.lock);
        auto it = known.stamps.find(path);
        if (it == known.stamps.end() || it->second == now) return false;
    }
    if (!now) {
        // Removed by hand: the next save writes it again from the settings in force.
        remember(path, std::nullopt);
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;  // not a file to read; the save will say so
    auto loaded = load_config(data_dir);
    if (loaded) {
        log::info(log_target, "config.toml was edited; the edit is kept", {{"path", path.string()}});
        live = std::move(loaded->config);
        return true;
    }
    // The edit can't be read: kept aside for its author, and the settings in force are saved.
    fs::path aside = path;
    aside += ".bad-" + file_time_text();
    fs::rename(path, aside, ec);
    log::warn(log_target, "config.toml was edited and can't be read; it's kept aside and the settings in force are saved",
              {{"error", loaded.error().text()}, {"kept", ec ? std::string("no: ") + ec.message() : aside.string()}});
    remember(path, stamp_of(path));
    return false;
}

Result<std::string> config_toml(const Config& config) {
    for (const auto& [id, definition] : config.webhooks->definitions) {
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
    // A save that changes nothing (a service turned on again at every start) leaves the file and
    // its flushes alone.
    if (auto written = platform::write_if_changed(path, *text); !written)
        return std::unexpected(io_error(path, written.error()));
    remember(path, stamp_of(path));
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
    take_hand_edit(live, data_dir);
    Config next = live;
    change(next);
    // Nothing changed, nothing written: the file stays as the user wrote it.
    if (next == live) return {};
    if (auto saved = save_config(next, data_dir); !saved) return saved;
    live = std::move(next);
    return {};
}

} // namespace wyvel::config
