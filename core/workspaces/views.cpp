// A site's branch workspaces as clients list them, and one workspace's view.
#include "core/workspaces/workspace_ops.hpp"

#include "core/base/utf8.hpp"
#include "core/changes/trust.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/project/trust_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_table.hpp"
#include "core/workspaces/job_support.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspace_database.hpp"
#include "core/workspaces/workspace_git.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace wyvel::workspaces {

// The match is exact, so case counts. The entry is returned by value and shows the settings as
// they were when the snapshot was taken. An unknown name fails with a 404.
Outcome<config::Workspace> find_workspace_entry(const engine::Engine& engine, const std::string& name) {
    const auto workspaces = engine::workspaces_snapshot(engine);
    for (const auto& w : workspaces) {
        if (w.name == name) return w;
    }
    return std::unexpected(changes::Failure(workspace_error(fmt::format("{} isn't a branch workspace.", name), 404)));
}

// Needs a config that holds the workspace's own site, because the fallback for the database name
// looks there. Without `git` the two counts keep their defaults.
api::WorkspaceView workspace_view(const config::Workspace& workspace, const config::Config& config,
                                  const std::optional<std::filesystem::path>& git) {
    api::WorkspaceView view;
    view.name = workspace.name;
    // With a tld of "test", the workspace "blog-fix" gets the domain "blog-fix.test".
    view.domain = workspace.name + "." + config.tld;
    view.branch = workspace.branch;
    view.base = workspace.base;
    view.folder = utf8_lossy(workspace.folder);
    view.display_folder = utf8_lossy(workspace_site_folder(workspace).string());
    view.database = workspace.database;
    view.database_name = workspace.database_name;
    // A database of its own that the entry doesn't name (a SQLite file) is the one its site's .env uses.
    if (!view.database_name && workspace.database != config::DatabaseMode::shared) {
        // A workspace is also a site under its own name, so its entry in the sites table holds the
        // variables it was given.
        if (auto site = config.sites.find(workspace.name); site != config.sites.end()) {
            if (auto own = site->second.env.find("DB_DATABASE"); own != site->second.env.end())
                view.database_name = utf8_lossy(own->second);
        }
    }
    // Counted only where the workspace's folder opens as a repository; a folder that is gone
    // counts nothing.
    if (git) {
        if (auto repo = changes::run_git_in_folder(*git, workspace.folder, std::chrono::seconds(15))) {
            // A count that fails shows as 0, just like a branch with no commits beyond its base. A
            // failed status likewise leaves `dirty` at its default.
            view.ahead = count_branch_commits(repo->tool, workspace.folder, workspace.base, workspace.branch).value_or(0);
            if (auto changed = changed_tracked_files(repo->tool, workspace.folder))
                view.dirty = static_cast<std::uint32_t>(
                    std::min<std::size_t>(changed->size(), std::numeric_limits<std::uint32_t>::max()));
        }
    }
    return view;
}

// An unknown site is the one failure passed on. Trouble with Git just leaves the repository fields
// at their defaults, so the database modes and the workspaces are still listed.
Outcome<api::WorkspacesView> workspaces_view(engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(changes::Failure(std::move(site.error())));
    api::WorkspacesView view;
    view.site = name;
    auto git = changes::git_program(engine);
    if (git) {
        if (auto repo = changes::run_git_in_folder(*git, site->folder)) {
            view.repo = true;
            view.base = current_branch_of(repo->tool, site->folder);
            if (auto facts = changes::read_repo_facts(engine, *git, site->folder)) {
                // Project trust alone: that is what a new workspace takes over from its site.
                view.trusted =
                    project::folder_trust_state(data_dir_of(engine), facts->top_level) == project::TrustState::trusted;
                // The hooks a merge that pushes would run.
                const auto merging = merge_hook_names(true);
                // Hooks that can't be read count as present, so a client isn't told there are none
                // when that isn't known.
                view.hooks = facts->hooks_unreadable ||
                             std::any_of(facts->hooks.begin(), facts->hooks.end(), [&merging](const std::string& hook) {
                                 return std::find(merging.begin(), merging.end(), hook) != merging.end();
                             });
            } else {
                // Hooks that can't be read may be there.
                view.hooks = true;
            }
        }
    }
    // Outside the Git block on purpose: the modes depend on the site's .env and the configured
    // services, not on a repository.
    const auto database = read_site_database(engine, site->folder, read_env_pairs(site->folder));
    view.modes = allowed_database_modes(database);
    if (database.kind == SiteDatabaseKind::share_only) view.database_note = database.reason;
    // One snapshot serves the whole list, so each view takes its tld and its site's variables from
    // the same state of the settings.
    const auto config = engine::config_snapshot(engine);
    for (const auto& w : config.workspaces) {
        // The parent's name alone isn't enough; the entry also has to match the folder the site
        // has now.
        if (w.parent == name && sites::workspace_parent_matches(w, site->folder)) view.workspaces.push_back(workspace_view(w, config, git));
    }
    return view;
}

} // namespace wyvel::workspaces
