#pragma once
// A site's own settings that the app changes one at a time: the variables the daemon gives it,
// its Octane server, its document root and its IDE breakpoints. Each is checked, saved and the
// site table rebuilt; what runs on the old setting is stopped or started again.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Sets (or, without a value, removes) one variable in the site's settings, then stops the site's
// server and restarts its running processes, those that run once left alone. A variable a
// project file sets is removed there, not here.
asio::awaitable<engine::EngineResult<void>> apply_site_env(std::shared_ptr<engine::Engine> engine,
                                                           std::string name, std::string key,
                                                           std::optional<std::string> value);

// Chooses the Octane server of a Laravel site that requires Octane, or turns Octane off for any
// site; the site's server starts again on its next visit.
asio::awaitable<engine::EngineResult<void>> apply_site_octane(std::shared_ptr<engine::Engine> engine,
                                                              std::string name,
                                                              std::optional<std::string> server);

// The saves alone, then the site table rebuilt. Block.
engine::EngineResult<void> set_site_env_var(engine::Engine& engine, const std::string& name,
                                            const std::string& key, const std::optional<std::string>& value);
engine::EngineResult<void> set_site_octane(engine::Engine& engine, const std::string& name,
                                           const std::optional<std::string>& server);

// Serves the site from a folder inside it (blank or none: as detected). The folder must exist
// and must not lead out of the site through a link. Blocks.
engine::EngineResult<void> update_site_docroot(engine::Engine& engine, const std::string& name,
                                               const std::optional<std::string>& docroot);

// Switches the site's IDE breakpoints; nothing restarts. Blocks.
engine::EngineResult<void> set_site_ide_breakpoints(engine::Engine& engine, const std::string& name, bool on);

}  // namespace wyvel::site_processes
