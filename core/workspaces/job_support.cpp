#include "core/workspaces/job_support.hpp"

#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspace_git.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace wyvel::workspaces {

std::unexpected<changes::Failure> ws_error(std::string text, std::uint16_t status) {
    return refuse(workspace_error(std::move(text), status));
}

std::vector<std::string> merge_hook_names(bool push) {
    std::vector<std::string> names{"pre-merge-commit", "prepare-commit-msg", "commit-msg", "post-merge",
                                   "reference-transaction"};
    if (push) names.emplace_back("pre-push");
    return names;
}

GitWriteHold::GitWriteHold(engine::Engine& engine, std::stop_token stop) : engine_(engine) {
    auto& state = *changes_of(engine_);
    std::unique_lock lock(state.write_lock);
    if (!state.write_free.wait(lock, stop, [&] { return !state.writing; })) return;
    state.writing = true;
    held_ = true;
}

GitWriteHold::~GitWriteHold() {
    if (!held_) return;
    auto& state = *changes_of(engine_);
    {
        std::lock_guard lock(state.write_lock);
        state.writing = false;
    }
    state.write_free.notify_all();
}

changes::WriteContext job_write_context(engine::Engine& engine, const std::string& job, const std::string& site,
                                        const std::filesystem::path& git, bool hooks_off, std::stop_token stop,
                                        const std::optional<std::string>& ssh_auth_sock) {
    changes::WriteContext context;
    context.git = git;
    if (auto found = sites::site_by_name(engine, site)) {
        context.path_value = runtimes::site_path_value(engine, *found);
    } else if (const char* path = std::getenv("PATH")) {
        context.path_value = path;
    }
    context.ssh_auth_sock = changes::ssh_agent_socket(ssh_auth_sock);
    context.stop = std::move(stop);
    context.skip_hooks = hooks_off;
    context.on_line = [&engine, job](const std::string& line) {
        if (!line.empty()) append_job_log(engine, job, line);
    };
    return context;
}

engine::EngineResult<void> save_workspace_entry(engine::Engine& engine, const config::Workspace& entry,
                                                const std::optional<config::SiteSettings>& settings) {
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        std::erase_if(config.workspaces, [&](const config::Workspace& w) { return w.name == entry.name; });
        config.workspaces.push_back(entry);
        if (settings) config.sites[entry.name] = *settings;
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);
    return {};
}

engine::EngineResult<void> change_workspace_entry(engine::Engine& engine, const std::string& name,
                                                  const std::function<void(config::Workspace&)>& change) {
    return engine::change_settings_checked(engine, [&](config::Config& config) -> engine::EngineResult<void> {
        auto found = std::find_if(config.workspaces.begin(), config.workspaces.end(),
                                  [&](const config::Workspace& w) { return w.name == name; });
        if (found != config.workspaces.end()) change(*found);
        return {};
    });
}

engine::EngineResult<void> forget_workspace_entry(engine::Engine& engine, const std::string& name) {
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        std::erase_if(config.workspaces, [&](const config::Workspace& w) { return w.name == name; });
        config.sites.erase(name);
        std::erase(config.preferences->pinned_sites, name);
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);
    return {};
}

std::filesystem::path workspace_site_folder(const config::Workspace& workspace) {
    std::string prefix = workspace.prefix;
    while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
    if (prefix.empty()) return workspace.folder;
    return std::filesystem::path(workspace.folder) / prefix;
}

std::expected<void, std::string> check_workspace_folder_now(engine::Engine& engine, const std::filesystem::path& git,
                                                            const config::Workspace& workspace) {
    if (!workspace.admin_name)
        return std::unexpected(fmt::format("Quenlo doesn't know which worktree Git made for {}.", workspace.name));
    std::vector<OtherSite> others;
    if (const auto table = sites::sites_snapshot(engine)) {
        for (const auto& site : *table) {
            if (site.name != workspace.name) others.push_back({site.name, site.folder});
        }
    }
    return check_workspace_folder(changes::git_tool(git), workspace, others);
}

bool told_to_throw_in(const engine::Engine& engine, std::string_view phrase) {
    const auto& jobs = workspaces_of(engine);
    return jobs && jobs->throw_in == phrase;
}

} // namespace wyvel::workspaces
