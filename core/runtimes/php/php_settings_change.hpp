#pragma once
// Changing the settings every PHP server runs with: the PHP limits and the Xdebug section are
// saved to config.toml, handed to the PHP runtime, and the servers that run with the old ones are
// stopped, so each starts again with newly written settings when it is next needed.

#include "core/base/runtime.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::supervisor {
class Supervisor;
}

namespace wyvel::runtimes::php {

struct PhpState;

// Saves the limits, then rebuilds the site table. Blocks.
engine::EngineResult<void> set_php_settings(engine::Engine& engine, const config::PhpSettings& settings);
// The limits the next php.ini is written with.
void php_settings_apply(PhpState& state, config::PhpSettings settings);

// Saves the Xdebug section, then rebuilds the site table. Blocks.
engine::EngineResult<void> update_xdebug_settings(engine::Engine& engine, const config::XdebugSettings& settings);
void set_xdebug_settings(PhpState& state, config::XdebugSettings settings);

// Stops, one after the other in key order, every PHP server ("php:") or only those that run with
// Xdebug ("php:...:debug"). A stop that fails doesn't stop the others.
asio::awaitable<void> stop_php_processes(std::shared_ptr<supervisor::Supervisor> supervisor, bool debug_only);

// The checked limits saved and applied, every PHP server stopped and a state event sent. A refused
// value or a failed save changes nothing else.
asio::awaitable<engine::EngineResult<void>> change_php_settings(std::shared_ptr<engine::Engine> engine,
                                                                config::PhpSettings settings);

// The Xdebug section saved and applied, the Xdebug servers stopped and a state event sent; a
// failed save changes nothing else.
asio::awaitable<engine::EngineResult<void>> apply_xdebug_settings(std::shared_ptr<engine::Engine> engine,
                                                                  config::XdebugSettings settings);

} // namespace wyvel::runtimes::php
