#include "core/ports/loopback_listener.hpp"

namespace wyvel::ports {

using asio::ip::tcp;

std::optional<tcp::acceptor> listen_on_loopback(asio::any_io_executor executor, std::uint16_t port,
                                                boost::system::error_code& ec) {
    tcp::acceptor acceptor(executor);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    // Without it the old connections' TIME_WAIT and FIN_WAIT2 hold the port for a minute.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return acceptor;
}

} // namespace wyvel::ports
