#pragma once
// Inside the listeners: what a connection knows, and the two protocols that serve it.

#include "core/proxy/exchange.hpp"
#include "core/proxy/listeners.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace wyvel::proxy {

namespace beast = boost::beast;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Ends a connection's work when its client goes away. The listener runs the connection's task
// bound to `slot()`; while an HTTP/1.1 request is served, nobody reads the socket, so `watch`
// waits for it to become readable and cancels the task (terminal) once the client has closed
// its side, which aborts every upstream operation the request awaits.
class ClientWatch : public std::enable_shared_from_this<ClientWatch> {
public:
    asio::cancellation_slot slot() { return task_.slot(); }
    // `stop` before the socket goes away.
    void watch(asio::ip::tcp::socket& socket);
    void stop();

private:
    void arm();
    void woken(boost::system::error_code ec, std::uint64_t round);

    asio::cancellation_signal task_;
    asio::cancellation_signal wait_;
    asio::ip::tcp::socket* socket_ = nullptr;
    std::uint64_t round_ = 0;
    bool watching_ = false;
};

struct ConnectionContext {
    std::shared_ptr<const ProxyState> state;
    std::string scheme;
    bool via_tunnel = false;
    ListenerLimits limits;
    asio::ip::tcp::endpoint peer;
    std::string peer_address;  // `peer`'s address as text, made once for every request to share
    std::shared_ptr<ClientWatch> watch;
};

// The facts of one request: on the share listener the visitor's address comes from the tunnel.
ConnectionFacts request_facts(const ConnectionContext& context, const http::fields& headers);

// The HTTP/2 connection preface; a connection that starts with it speaks HTTP/2.
inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The "Date" value for now, made once a second.
std::string_view http_date_now();

// Both serve until the connection ends; `buffer` holds the bytes read while choosing.
template <class Stream>
asio::awaitable<void> serve_http1(Stream& stream, beast::flat_buffer& buffer, const ConnectionContext& context);
template <class Stream>
asio::awaitable<void> serve_http2(Stream& stream, beast::flat_buffer& buffer, const ConnectionContext& context);

} // namespace wyvel::proxy
