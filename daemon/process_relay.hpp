#pragma once
// Turns the supervisor's status changes into what clients see: a failure notification where one is
// due, and the state event for every change.

#include "core/base/runtime.hpp"

#include <memory>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::supervisor {
struct ProcessStatus;
}

namespace wyvel::daemon {

// Whether the supervisor stopped restarting the key's process after its crash limit.
bool restarts_given_up(const engine::Engine& engine, std::string_view key);

// Raises the notification that fits a supervised process that has failed; other statuses raise
// nothing.
void notify_process_status(engine::Engine& engine, std::string_view key, const supervisor::ProcessStatus& status);

// Runs until the supervisor's status channel closes or the engine is gone; holds the engine only
// while it handles one change.
asio::awaitable<void> relay_process_status(std::weak_ptr<engine::Engine> weak);

// Sends every line the supervised processes write as a `log` event, in the order written; a
// stream reader that falls behind loses lines, never the relay.
asio::awaitable<void> relay_log_lines(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::daemon
