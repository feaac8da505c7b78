#pragma once
// A TCP listener on 127.0.0.1 bound as servers bind: with SO_REUSEADDR, so a restart, or a
// listener turned off and on, isn't refused while its old connections wind down.

#include "core/base/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>

namespace wyvel::ports {

// 127.0.0.1:`port` (0: any free port), listening; none with the system's error in `ec`.
std::optional<asio::ip::tcp::acceptor> listen_on_loopback(asio::any_io_executor executor, std::uint16_t port,
                                                          boost::system::error_code& ec);

} // namespace wyvel::ports
