#pragma once
// Hosting a call: the start through a quick tunnel to the share listener, the watcher that takes
// the call from connecting to live, a new invite, and the end of the call on either side.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <memory>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

// The tunnel's host header ends in a reserved domain that no outside server answers.
inline constexpr std::string_view tunnel_host_suffix = ".pair.wyvel.invalid";

asio::awaitable<engine::EngineResult<void>> start_pair_call(std::shared_ptr<engine::Engine> engine, bool share);
engine::EngineResult<void> new_invite(engine::Engine& engine);
asio::awaitable<engine::EngineResult<void>> end_pair_call(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::pair
