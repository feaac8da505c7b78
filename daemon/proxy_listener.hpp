#pragma once
// Binds the proxy's HTTP and HTTPS listeners on 127.0.0.1. A privileged port refused for lack of
// permission means set-up is still to be done; the daemon then comes up on a fallback port.

#include "core/base/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace wyvel::daemon {

struct BoundListener {
    asio::ip::tcp::acceptor acceptor;
    bool used_fallback = false;
};

// Binds 127.0.0.1:`port` (0: any free port), with an error that names the address.
Result<asio::ip::tcp::acceptor> bind_loopback(asio::any_io_executor executor, std::uint16_t port);

// Tries `requested`; when a port below 1024 is refused for permission, the first free port of the
// 50 from `base`, else any free port.
Result<BoundListener> bind_listener(asio::any_io_executor executor, std::uint16_t requested, std::uint16_t base);

} // namespace wyvel::daemon
