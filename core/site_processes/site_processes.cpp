#include "core/site_processes/site_processes.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/project/apply_review.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::site_processes {
using engine::Engine;
using engine::EngineError;
using engine::EngineResult;
using engine::emit_state_changed;
using engine::change_settings;

namespace {

constexpr std::string_view log_target = "wyvel_core::site_processes";

using Kind = supervisor::ProcessStatus::Kind;

bool needs_php(const sites::Site& site) {
    return site.kind.variant == sites::KindVariant::Php ||
           (site.kind.variant == sites::KindVariant::Command && site.kind.framework == "Laravel Octane");
}

// Installs the site's PHP line when it is missing, so `php artisan ...` on the process's PATH finds
// the version the site is served with.
asio::awaitable<EngineResult<void>> prepare_php(std::shared_ptr<Engine> engine, const sites::Site& site) {
    if (!needs_php(site) || !php_of(*engine)) co_return EngineResult<void>{};
    const auto version = runtimes::php::php_version_for_site(*engine, site).version;
    auto installed = co_await runtimes::php::ensure_php_version(php_of(*engine), version);
    if (!installed) co_return std::unexpected(EngineError::other(installed.error().message()));
    co_return EngineResult<void>{};
}

// Switches one run mode of the first definition with that id (on turns `other` off); an id the
// site lacks changes nothing. Saves and refreshes the sites either way.
EngineResult<void> set_process_mode(Engine& engine, const std::string& site, const std::string& id,
                                    bool config::ProcessDef::*mode, bool config::ProcessDef::*other, bool on) {
    auto changed = change_settings(engine, [&](config::Config& config) {
        auto& processes = config::site_settings_entry(config, site).processes;
        auto it = std::find_if(processes.begin(), processes.end(), [&id](const config::ProcessDef& p) { return p.id == id; });
        if (it == processes.end()) return;
        (*it).*mode = on;
        if (on) (*it).*other = false;
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

} // namespace

bool status_is_active(const supervisor::ProcessStatus& status) {
    return status.kind == Kind::starting || status.kind == Kind::running || status.kind == Kind::restarting;
}

EngineResult<SiteProcess> resolve_site_with_processes(const Engine& engine, const std::string& site,
                                                      const std::string& id) {
    auto found = sites::site_by_name(engine, site);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& processes = found->settings->processes;
    auto it = std::find_if(processes.begin(), processes.end(), [&id](const config::ProcessDef& p) { return p.id == id; });
    if (it == processes.end()) return std::unexpected(EngineError::invalid(fmt::format("{} has no process called {}", site, id)));
    config::ProcessDef process = *it;
    return SiteProcess{std::move(*found), std::move(process)};
}

std::pair<std::string, std::vector<std::string>> shell_wrapper(const std::string& command) {
    return {"/bin/sh", {"-c", command}};
}

std::vector<std::pair<std::string, std::string>> site_process_env(const Engine& engine, const sites::Site& site) {
    return runtimes::php::runtime_env_for_site(engine, site, runtimes::php::php_version_for_site(engine, site).version);
}

supervisor::ProcessLaunch site_process_command(const Engine& engine, const sites::Site& site,
                                            const config::ProcessDef& process) {
    auto [program, args] = shell_wrapper(process.command);
    supervisor::ProcessLaunch launch;
    launch.name = supervisor::process_key(site.name, process.id);
    launch.program = std::move(program);
    launch.args = std::move(args);
    launch.env = site_process_env(engine, site);
    launch.cwd = site.folder.string();
    launch.restart_on_exit = (process.keep_running || process.start_on_visit) && !process.once;
    // A worker that finishes its queue and exits 0 has done its run; it is not a crash.
    launch.clean_exit_ends_run = true;
    return launch;
}

asio::awaitable<EngineResult<void>> start_site_process(std::shared_ptr<Engine> engine, std::string site,
                                                       std::string id) {
    auto resolved = resolve_site_with_processes(*engine, site, id);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto launch = site_process_command(*engine, resolved->site, resolved->process);
    if (auto php = co_await prepare_php(engine, resolved->site); !php) co_return php;
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!started) co_return std::unexpected(EngineError::other(started.error().message()));
    emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> stop_site_process(std::shared_ptr<Engine> engine, std::string site,
                                                      std::string id) {
    // A key the table doesn't hold is not stopped here, even when something runs under it: the
    // stray-process sweep owns those.
    auto resolved = resolve_site_with_processes(*engine, site, id);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_await supervisor::stop_named_process(supervisor_of(*engine), supervisor::process_key(site, id));
    emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> restart_site_process(std::shared_ptr<Engine> engine, std::string site,
                                                         std::string id) {
    auto stopped = co_await stop_site_process(engine, site, id);
    if (!stopped) co_return stopped;
    co_return co_await start_site_process(std::move(engine), std::move(site), std::move(id));
}

EngineResult<void> set_process_enabled(Engine& engine, const std::string& site, const std::string& id, bool enabled) {
    auto resolved = resolve_site_with_processes(engine, site, id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const auto& merge = resolved->site.project ? std::optional(resolved->site.project->merge) : std::nullopt;
    if (auto refused = project::refuse_project_process_change(merge, id, resolved->process.name)) {
        return std::unexpected(std::move(*refused));
    }
    if (enabled && resolved->process.once) {
        return std::unexpected(EngineError::invalid(fmt::format(
            "{} runs once, so it can't start on a visit. Add it again as a process that keeps running.",
            resolved->process.name)));
    }
    if (auto changed = set_process_mode(engine, site, id, &config::ProcessDef::start_on_visit,
                                        &config::ProcessDef::keep_running, enabled);
        !changed) {
        return changed;
    }
    auto refreshed = resolve_site_with_processes(engine, site, id);
    if (!refreshed) return std::unexpected(std::move(refreshed.error()));
    if (supervisor_of(engine)) {
        supervisor_of(engine)->set_restart_on_exit(supervisor::process_key(site, id),
                                               refreshed->process.start_on_visit || refreshed->process.keep_running);
    }
    return {};
}

EngineResult<void> remove_site_process(Engine& engine, const std::string& site, const std::string& id) {
    auto changed = change_settings(engine, [&](config::Config& config) {
        std::erase_if(config::site_settings_entry(config, site).processes,
                      [&id](const config::ProcessDef& p) { return p.id == id; });
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

EngineResult<void> set_process_keep_running(Engine& engine, const std::string& site, const std::string& id, bool keep) {
    return set_process_mode(engine, site, id, &config::ProcessDef::keep_running, &config::ProcessDef::start_on_visit, keep);
}

asio::awaitable<void> start_kept_processes(std::weak_ptr<Engine> weak) {
    sites::SitesSnapshot table;
    if (auto engine = weak.lock()) table = sites::sites_snapshot(*engine);
    if (!table) co_return;
    for (const auto& site : *table) {
        for (const auto& process : site.settings->processes) {
            if (!process.keep_running || process.once) continue;
            auto engine = weak.lock();
            if (!engine) co_return;
            auto started = co_await start_site_process(engine, site.name, process.id);
            if (!started) {
                log::warn(log_target, "couldn't start process",
                          {{"site", site.name}, {"process", process.id}, {"error", started.error().text()}});
            }
        }
    }
}

} // namespace wyvel::site_processes
