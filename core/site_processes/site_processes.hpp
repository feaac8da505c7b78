#pragma once
// A site's own processes (queue workers, schedulers, dev servers) as supervised processes: the
// launch built from a definition, and starting, stopping and restarting one of them.

#include "core/base/runtime.hpp"
#include "core/config/process_def.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/site.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::engine {
struct Engine;
}

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::site_processes {

// Copies: a settings change during a start leaves the start under way alone.
struct SiteProcess {
    sites::Site site;
    config::ProcessDef process;
};

// NoSite for an unknown site; Invalid "{site} has no process called {id}".
engine::EngineResult<SiteProcess> resolve_site_with_processes(const engine::Engine& engine, const std::string& site,
                                                      const std::string& id);

// The shell and its arguments that run one command line.
std::pair<std::string, std::vector<std::string>> shell_wrapper(const std::string& command);

// The variables a site's processes run with, on top of the daemon's own.
std::vector<std::pair<std::string, std::string>> site_process_env(const engine::Engine& engine, const sites::Site& site);

// Reads nothing and starts nothing.
supervisor::ProcessLaunch site_process_command(const engine::Engine& engine, const sites::Site& site,
                                            const config::ProcessDef& process);

// Each announces the change with the state event on success.
asio::awaitable<engine::EngineResult<void>> start_site_process(std::shared_ptr<engine::Engine> engine, std::string site,
                                                       std::string id);
asio::awaitable<engine::EngineResult<void>> stop_site_process(std::shared_ptr<engine::Engine> engine, std::string site,
                                                      std::string id);
asio::awaitable<engine::EngineResult<void>> restart_site_process(std::shared_ptr<engine::Engine> engine, std::string site,
                                                         std::string id);

// Switches start-on-visit (which turns keep-running off); a running process only changes what
// happens at its next exit. Blocks (saves the settings).
engine::EngineResult<void> set_process_enabled(engine::Engine& engine, const std::string& site, const std::string& id, bool enabled);

// Deletes every definition with that id from the site's own settings (none is no error), saves
// and refreshes the sites. Blocks.
engine::EngineResult<void> remove_site_process(engine::Engine& engine, const std::string& site, const std::string& id);

// Sets keep-running of the first definition with that id (on turns start-on-visit off); an id the
// site lacks changes nothing. Saves and refreshes the sites either way. Blocks.
engine::EngineResult<void> set_process_keep_running(engine::Engine& engine, const std::string& site,
                                                    const std::string& id, bool keep);

// Once at daemon start: every keep-running process of the sites of that moment, one at a time.
asio::awaitable<void> start_kept_processes(std::weak_ptr<engine::Engine> weak);

// Whether the supervisor is, or will again be, running the process.
bool status_is_active(const supervisor::ProcessStatus& status);

} // namespace wyvel::site_processes
