#pragma once
// Everything the daemon runs, as one list the app's running panel shows, and stopping any of it
// by its supervisor key.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/supervisor/running_report.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::running_panel {

// One item per live process the panel can describe, in key order. Blocks (a PHP site's line may
// be read from its composer.json).
std::vector<supervisor::RunningItem> running_list(const engine::Engine& engine);

// Stops what the key names: every server of a PHP line, a site's server or process, a share, a
// webhook's tunnel or a service (which is also turned off). Invalid "Nothing called {id} is
// running" for a key of no known kind.
asio::awaitable<engine::EngineResult<void>> stop_running(std::shared_ptr<engine::Engine> engine, std::string id);

// Shares and webhook tunnels first, then the rest, each list in the given order: their traffic
// goes to the servers stopped after them.
std::pair<std::vector<std::string>, std::vector<std::string>> split_stop_order(std::vector<std::string> keys);

// Stops every supervised key in that order, one at a time; a failure is logged and the next key
// goes on. Never fails.
asio::awaitable<void> stop_all_running(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::running_panel
