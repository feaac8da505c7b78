#pragma once
// Whether the apps that serve sites on ports of their own answer, rechecked every few seconds so
// that clients hear when one comes up or goes down.

#include "core/base/runtime.hpp"
#include "core/overview/site_overview.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::overview {

// Whether something accepts a connection on 127.0.0.1, else on [::1], within `limit` each.
bool port_answers(std::uint16_t port, std::chrono::milliseconds limit);

// Records the answer in the engine's port states; true when it differs from the one recorded
// before (or there was none).
bool port_state_changed(engine::Engine& engine, std::uint16_t port, bool answers);

// The daemon's own listening ports, sorted and without repeats: the proxy's and the DNS server's
// as configured and as bound, and the sharing tunnels' way in.
std::vector<std::uint16_t> own_ports(const engine::Engine& engine);

// Serves the site from the app on `port` (loopback only), or from its folder again without one:
// saves the port, stops the site's own server and records at once whether the port answers.
asio::awaitable<engine::EngineResult<void>> set_site_proxy(std::shared_ptr<engine::Engine> engine, std::string name,
                                                           std::optional<std::uint16_t> port);

// Tests every port site's port once, forgets ports no site uses any more, and announces the
// state once when any answer changed. Blocks.
void recheck_port_sites(engine::Engine& engine);

// recheck_port_sites every `port_recheck` on the blocking pool, while the engine lives.
asio::awaitable<void> port_sites_loop(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::overview
