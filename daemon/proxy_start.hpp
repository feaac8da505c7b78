#pragma once
// Starts the site proxy on the bound HTTP and HTTPS listeners and on a share listener of its own,
// with the engine's site table and callbacks.

#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::daemon {

struct ProxyPorts {
    std::uint16_t https = 0;
    std::uint16_t dns = 0;
};

// Builds the proxy's shared record into the engine and starts the three accept loops; the share
// listener's port, or the error that ends start-up. The accept loops run in `group`.
Result<std::uint16_t> start_proxy(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                                  asio::ip::tcp::acceptor http, asio::ip::tcp::acceptor https, ProxyPorts ports);

} // namespace wyvel::daemon
