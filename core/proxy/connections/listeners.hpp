#pragma once
// The proxy's network edge: the accept loops of the HTTP, HTTPS and share listeners. Each
// connection speaks HTTP/1.1 or HTTP/2, chosen by its first bytes (after TLS too), and every
// request goes to the pipeline with the facts of where it came from.

#include "core/base/task_group.hpp"
#include "core/base/runtime.hpp"
#include "core/proxy/proxy_state.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace wyvel::ca {
class TlsSettings;
}

namespace wyvel::proxy {

// What one listener allows each client. Every wait on a client has a limit, so clients that
// connect and stall can't hold the proxy's connections for ever.
struct ListenerLimits {
    std::size_t max_connections = 10'000;
    std::chrono::milliseconds handshake{10'000};
    std::chrono::milliseconds first_head{20'000};  // from the connection to its first request head
    std::chrono::milliseconds idle{75'000};        // between requests, and an HTTP/2 connection without streams
    std::chrono::milliseconds idle_near_cap{5'000};  // the same past three quarters of `max_connections`
    std::chrono::milliseconds body_read{60'000};   // for each piece of a request body
    std::chrono::milliseconds write{60'000};       // for each piece of an answer
    std::uint64_t body_limit = 536'870'912;
    // An HTTP/2 connection may reset this many streams; past it, one that resets more than twice
    // as many as it completed is closed.
    std::uint64_t stream_resets = 200;
};

// Local browsers: many connections, large uploads.
ListenerLimits site_listener_limits();
// Strangers through the sharing tunnel: fewer connections, shorter waits, small bodies.
ListenerLimits share_listener_limits();

// Each starts its accept loop in `group`, until the group is stopped; the loop adds its port to
// the state's `proxy_ports` before its first accept.
void serve_http(TaskGroup& group, asio::ip::tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                ListenerLimits limits = site_listener_limits());
void serve_https(TaskGroup& group, asio::ip::tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                 std::shared_ptr<const ca::TlsSettings> tls, ListenerLimits limits = site_listener_limits());
// Plain HTTP from the sharing tunnels: scheme "https", and the visitor's address from
// "cf-connecting-ip".
void serve_share(TaskGroup& group, asio::ip::tcp::acceptor listener, std::shared_ptr<ProxyState> state,
                 ListenerLimits limits = share_listener_limits());

} // namespace wyvel::proxy
