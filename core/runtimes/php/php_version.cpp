#include "core/runtimes/php/php_version.hpp"

#include "core/base/text/version_text.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/project/file/composer_files.hpp"
#include "core/project/version_constraint.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/sites/site.hpp"

#include <algorithm>
#include <shared_mutex>

namespace wyvel::runtimes::php {
namespace {

using project::ConstraintAnswer;

std::optional<fs::file_time_type> modified_time(const fs::path& path) {
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

std::optional<std::string> composer_choice(const PhpState& state, const fs::path& folder,
                                           const std::string& default_version) {
    auto constraint = project::composer_php_require(folder);
    if (!constraint) return std::nullopt;
    // The default wins whenever it fits, or when it can't be told.
    if (project::php_constraint_matches(*constraint, default_version) != ConstraintAnswer::no) return std::nullopt;
    std::vector<std::string> installed;
    for (auto minor : php_minor_versions)
        if (php_version_installed(state, minor)) installed.emplace_back(minor);
    return installed_php_for_constraint(folder, installed);
}

// The site's own version, installed or not, and the file that set it.
std::optional<PhpVersionChoice> own_version(const sites::Site& site) {
    if (!site.settings->runtime_version) return std::nullopt;
    PhpVersionSource source = PhpVersionSource::pinned;
    if (site.project) {
        switch (site.project->merge.php_source) {
        case project::SettingSource::committed: source = PhpVersionSource::project_file; break;
        case project::SettingSource::local: source = PhpVersionSource::local_project_file; break;
        case project::SettingSource::wyvel:
        case project::SettingSource::none: break;
        }
    }
    return PhpVersionChoice{*site.settings->runtime_version, source};
}

} // namespace

std::string_view php_version_source_text(PhpVersionSource source) {
    switch (source) {
    case PhpVersionSource::pinned: return "pinned";
    case PhpVersionSource::project_file: return "wyvel.toml";
    case PhpVersionSource::local_project_file: return "wyvel.local.toml";
    case PhpVersionSource::composer: return "composer.json";
    case PhpVersionSource::default_version: return "default";
    }
    return "default";
}

std::optional<std::string> installed_php_for_constraint(const fs::path& folder,
                                                        const std::vector<std::string>& installed) {
    auto constraint = project::composer_php_require(folder);
    if (!constraint) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& version : installed) {
        if (!is_known_minor(version)) continue;
        if (project::php_constraint_matches(*constraint, version) == ConstraintAnswer::yes) kept.push_back(version);
    }
    if (auto newest = newest_version_text(kept, false)) return newest;
    return newest_version_text(kept, true);
}

PhpVersionChoice php_version_for_site(PhpState& state, const sites::Site& site, const std::string& default_version) {
    if (auto own = own_version(site)) return *own;

    auto answer = [&](const std::optional<std::string>& version) -> PhpVersionChoice {
        if (version) return {*version, PhpVersionSource::composer};
        return {default_version, PhpVersionSource::default_version};
    };
    auto& cache = *state.composer;
    const auto modified = modified_time(site.folder / "composer.json");
    {
        std::lock_guard hold(cache.lock);
        auto it = cache.entries.find(site.folder);
        if (it != cache.entries.end() && std::chrono::steady_clock::now() - it->second.stored_at < cache.fresh &&
            it->second.composer_modified == modified)
            return answer(it->second.version);
    }
    // Computed unlocked: two callers that miss together both compute, and the later store wins.
    auto version = composer_choice(state, site.folder, default_version);
    {
        std::lock_guard hold(cache.lock);
        cache.entries[site.folder] = {std::chrono::steady_clock::now(), modified, version};
    }
    return answer(version);
}

PhpVersionChoice php_version_for_site(const engine::Engine& engine, const sites::Site& site) {
    // Every PHP request asks: the one setting is read, not a copy of all of them.
    std::string default_version;
    {
        std::shared_lock lock(config_lock_of(engine));
        default_version = config_of(engine)->php_version;
    }
    if (php_of(engine)) return php_version_for_site(*php_of(engine), site, default_version);
    // Before the PHP runtime is up no line counts as installed.
    if (auto own = own_version(site)) return *own;
    return {std::move(default_version), PhpVersionSource::default_version};
}

bool site_uses_php_server(const engine::Engine& engine, std::string_view key, const sites::Site& site) {
    if (!sites::served_by_php(site.kind)) return false;
    if (auto debug = key.find(":debug"); debug != std::string_view::npos) key = key.substr(0, debug);
    return php_version_for_site(engine, site).version == key;
}

} // namespace wyvel::runtimes::php
