#pragma once
// The pair helper's websocket on the API socket: the one link through which the daemon drives
// this machine's media helper, for the call it hosts or the call it joined.

#include "core/api/websocket_link.hpp"
#include "core/base/runtime.hpp"
#include "core/config/pair_settings.hpp"
#include "core/pair/links/signals.hpp"

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

// Runs one helper connection, from the catch-up burst to its clean-up.
asio::awaitable<void> pair_helper_socket(std::shared_ptr<engine::Engine> engine, std::unique_ptr<api::WebSocketLink> link);

struct JoinedCall;
// The `start` command of a guest's helper, from the call as the host last told it.
ToHelper guest_start(const JoinedCall& call, const config::PairSettings& settings);

// Queues one command for the current call's helper; dropped when none is linked.
void send_to_pair_helper(engine::Engine& engine, const ToHelper& command);

} // namespace wyvel::pair
