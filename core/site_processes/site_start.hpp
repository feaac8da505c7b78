#pragma once
// Stopping a site and starting it again: its `stopped` setting, which outlives the daemon, and the
// server that serves it.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Clears the site's stopped setting, then starts its server: the PHP server of its line, or its
// own server process; other sites start nothing. Sends the state event.
asio::awaitable<engine::EngineResult<void>> start_site(std::shared_ptr<engine::Engine> engine, std::string name);

// Stops the site's own server process (the PHP servers serve other sites too) and sets the
// stopped setting; the next visit starts its processes again.
asio::awaitable<engine::EngineResult<void>> stop_site(std::shared_ptr<engine::Engine> engine, std::string name);

} // namespace wyvel::site_processes
