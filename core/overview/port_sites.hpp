#pragma once
// Whether the apps that serve sites on ports of their own answer, rechecked every few seconds so
// that clients hear when one comes up or goes down.

#include "core/base/runtime.hpp"
#include "core/overview/site_overview.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace wyvel::overview {

// Whether something accepts a connection on 127.0.0.1, else on [::1], within `limit` each.
bool port_answers(std::uint16_t port, std::chrono::milliseconds limit);

// Records the answer in the engine's port states; true when it differs from the one recorded
// before (or there was none).
bool port_state_changed(engine::Engine& engine, std::uint16_t port, bool answers);

// Tests every port site's port once, forgets ports no site uses any more, and announces the
// state once when any answer changed. Blocks.
void recheck_port_sites(engine::Engine& engine);

// recheck_port_sites every `port_recheck` on the blocking pool, while the engine lives.
asio::awaitable<void> port_sites_loop(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::overview
