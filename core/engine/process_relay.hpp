#pragma once
// Turns the supervisor's status changes into what clients see: a failure notification where one is
// due, and the state event for every change.

#include "core/base/runtime.hpp"

#include <memory>

namespace wyvel::engine {

struct Engine;

// Runs until the supervisor's status channel closes or the engine is gone; holds the engine only
// while it handles one change.
asio::awaitable<void> relay_process_status(std::weak_ptr<Engine> weak);

} // namespace wyvel::engine
