#include "core/sites/folders/parked_folders.hpp"

#include "core/base/log.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/files.hpp"
#include "core/project/host_names.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/site_table.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace wyvel::sites {

namespace fs = std::filesystem;

namespace {

bool names_a_site(const std::vector<Site>& sites, const std::string& name) {
    return std::any_of(sites.begin(), sites.end(), [&name](const Site& s) { return s.name == name; });
}

// A relative path would be read against the daemon's own working folder, which is never the
// folder the user meant.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return path.is_absolute() && fs::is_directory(path, ec);
}

} // namespace

engine::EngineResult<void> park_folder(engine::Engine& engine, const fs::path& folder) {
    if (auto problem = platform::path_text_problem("The folder's path", folder.native()))
        return std::unexpected(engine::EngineError::invalid(std::move(*problem)));
    if (!is_folder(folder)) {
        return std::unexpected(engine::EngineError::invalid(fmt::format("{} isn't a folder", folder.string())));
    }
    auto saved = engine::change_settings(engine, [&folder](config::Config& config) {
        auto& parked = config.parked;
        if (std::none_of(parked.begin(), parked.end(),
                         [&folder](const std::string& p) { return same_path_text(p, folder); })) {
            parked.push_back(folder.string());
        }
    });
    if (!saved) return saved;
    refresh_sites(engine);
    return {};
}

engine::EngineResult<void> unpark_folder(engine::Engine& engine, const fs::path& folder) {
    if (auto problem = platform::path_text_problem("The folder's path", folder.native()))
        return std::unexpected(engine::EngineError::invalid(std::move(*problem)));
    auto saved = engine::change_settings(engine, [&folder](config::Config& config) {
        std::erase_if(config.parked, [&folder](const std::string& p) { return same_path_text(p, folder); });
    });
    if (!saved) return saved;
    refresh_sites(engine);
    return {};
}

engine::EngineResult<void> workspace_blocks_forget(const engine::Engine& engine, const Site& site) {
    if (site.origin == SiteOrigin::Workspace || !is_folder(site.folder)) return {};
    std::vector<std::string> names;
    for (const auto& w : engine::workspaces_snapshot(engine)) {
        if (w.parent == site.name && workspace_parent_matches(w, site.folder)) names.push_back(w.name);
    }
    if (names.empty()) return {};
    const auto hint = names.size() == 1
                          ? fmt::format("Remove it first with wyvel workspace remove {}.", names.front())
                          : std::string("Remove them first with wyvel workspace remove <name>.");
    return std::unexpected(engine::EngineError::invalid(
        fmt::format("{} has branch workspaces ({}). {}", site.name, fmt::join(names, ", "), hint)));
}

engine::EngineResult<void> forget_site(engine::Engine& engine, const std::vector<std::string>& names) {
    if (names.empty()) return {};
    const std::set<std::string> gone(names.begin(), names.end());
    auto listed = [&gone](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&gone](const std::string& n) { return gone.contains(n); });
    };
    const auto prefs = engine::preferences_snapshot(engine);
    bool anywhere = listed(prefs.pinned_sites) || listed(prefs.site_order);
    for (const auto& group : prefs.site_groups) anywhere = anywhere || listed(group.sites);
    if (!anywhere) return {};

    auto saved = engine::change_settings(engine, [&gone](config::Config& config) {
        auto drop = [&gone](std::vector<std::string>& list) {
            std::erase_if(list, [&gone](const std::string& n) { return gone.contains(n); });
        };
        auto& p = config.preferences;
        drop(p->pinned_sites);
        drop(p->site_order);
        for (auto& group : p->site_groups) drop(group.sites);
    });
    if (!saved) return saved;
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<engine::EngineResult<void>> forget_parked_folder(std::shared_ptr<engine::Engine> engine,
                                                                 fs::path folder) {
    const auto before = sites_snapshot(*engine);
    for (const auto& site : *before) {
        if (site.origin != SiteOrigin::Parked || !project::path_eq_b(site.folder.parent_path(), folder)) continue;
        if (auto allowed = workspace_blocks_forget(*engine, site); !allowed) co_return allowed;
    }
    const auto names_before = site_names(*before);

    auto unpark = [engine, folder] { return unpark_folder(*engine, folder); };
    auto unparked = co_await run_blocking(std::move(unpark));
    if (!unparked) co_return std::unexpected(engine::EngineError::other(unparked.error().message()));
    if (!*unparked) co_return std::move(*unparked);

    co_await clear_removed_sites(engine, names_before);

    const auto after = sites_snapshot(*engine);
    std::vector<std::string> removed;
    for (const auto& name : names_before) {
        if (!names_a_site(*after, name)) removed.push_back(name);
    }
    for (const auto& name : removed) forget_site_comments(*engine, name);
    if (site_forgotten_of(*engine)) {
        auto drop = [engine, removed] {
            for (const auto& name : removed) site_forgotten_of(*engine)(name);
        };
        co_await run_blocking(std::move(drop));
    }
    auto forget = [engine, removed] { return forget_site(*engine, removed); };
    auto forgotten = co_await run_blocking(std::move(forget));
    if (!forgotten) co_return std::unexpected(engine::EngineError::other(forgotten.error().message()));
    co_return std::move(*forgotten);
}

} // namespace wyvel::sites
