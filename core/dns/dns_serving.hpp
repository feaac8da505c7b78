#pragma once
// The DNS server's sockets: the port check, the binds and the UDP and TCP loops. The loops never
// end by themselves; cancelling them (or their task) stops them.

#include "core/base/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::dns {

namespace asio = boost::asio;
using Tld = std::shared_ptr<const std::string>;

inline constexpr std::size_t udp_buffer_size = 4096;
// Datagrams taken and answered with one system call each way.
inline constexpr std::size_t udp_batch = 32;

// How long one TCP query (its length and bytes) or one answer's write may take before the
// connection is closed.
inline constexpr std::chrono::seconds tcp_io_limit{10};

enum class PortCheck {
    free,
    in_use,
    needs_setup,  // a privileged port this program may not bind (EACCES)
};

// Binds UDP, then TCP, on the address and closes both at once.
PortCheck dns_port_check(const asio::ip::udp::endpoint& address);
inline bool dns_port_free(const asio::ip::udp::endpoint& address) {
    return dns_port_check(address) == PortCheck::free;
}

// UDP sockets on one port, one per receive loop: the system spreads the clients over them.
unsigned dns_udp_sockets();

struct DnsSockets {
    std::vector<asio::ip::udp::socket> udp;  // at least one, all on the same port
    asio::ip::tcp::acceptor tcp;
};

// The UDP sockets (`udp_count` of them, sharing the port) and TCP on the same address and port; the
// error keeps the system code (EACCES tells set-up apart from a taken port).
Result<DnsSockets> bind_dns_sockets(asio::any_io_executor executor, const asio::ip::udp::endpoint& address,
                                    unsigned udp_count = 1);

// All loops together: each UDP socket's on a strand of its own, TCP on the caller's task (which
// must be on a strand). Cancelling the caller ends them all.
asio::awaitable<void> dns_serve(DnsSockets sockets, Tld tld);

asio::awaitable<void> dns_receive_loop(asio::ip::udp::socket socket, Tld tld);
asio::awaitable<void> dns_tcp_accept_loop(asio::ip::tcp::acceptor acceptor, Tld tld);
// Serves one connection's queries in order until it ends, fails, or stalls past `io_limit`.
asio::awaitable<void> dns_tcp_connection(asio::ip::tcp::socket stream, Tld tld,
                                         std::chrono::steady_clock::duration io_limit = tcp_io_limit);

} // namespace wyvel::dns
