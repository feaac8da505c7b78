#pragma once
// The DNS server on another port while the daemon runs: set-up frees port 53 for a system resolver
// that needs it (NetworkManager's dnsmasq listens there), and Remove gives it back.

#include "core/engine/engine_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::dns {

namespace asio = boost::asio;

inline constexpr std::uint16_t default_dns_port = 53;
// Where set-up looks for a free port: a DNS-like one above the privileged range.
inline constexpr std::uint16_t first_moved_port = 1053;
inline constexpr unsigned moved_port_tries = 100;

// Starts the server on `port` in the DNS group, in place of none.
void spawn_dns_server(const std::shared_ptr<engine::Engine>& engine, asio::any_io_executor executor, std::uint16_t port);

// Ends the server that runs now and starts one on `port`; the daemon's other work goes on.
asio::awaitable<void> move_dns_server(std::shared_ptr<engine::Engine> engine, std::uint16_t port);

struct FreedPort {
    std::uint16_t port = 0;  // the DNS server's port now
    bool moved = false;      // set-up moved it just now
};

// Frees port 53 for the system's resolver. A server on the default port moves to a free port above
// 1023, saved in the settings and kept as set-up's own change; a server on another port stays. One
// on port 53 because the user set WYVEL_DNS_PORT is never moved: that is refused, saying what to change.
asio::awaitable<engine::EngineResult<FreedPort>> free_port_53(std::shared_ptr<engine::Engine> engine);

// Takes set-up's move back: the default port again, unless the user has changed the port since.
// The port the server has afterwards.
asio::awaitable<engine::EngineResult<std::uint16_t>> restore_dns_port(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::dns
