#pragma once
// Inside the listeners: what a connection knows, and the two protocols that serve it.

#include "core/proxy/connections/client_deadline.hpp"
#include "core/proxy/exchange.hpp"
#include "core/proxy/connections/listeners.hpp"
#include "core/proxy/connections/tls_stream.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>

namespace wyvel::proxy {

namespace beast = boost::beast;

using PlainStream = beast::tcp_stream;

// Ends a connection's work when its client goes away. The listener runs the connection's task
// bound to `slot()`; while an HTTP/1.1 request is served, nobody reads the socket, so `watch`
// cancels the task (terminal) once the client has closed its side, which aborts every upstream
// operation the request awaits. Each loop hears of its clients' hang-ups through one set that
// takes a connection's socket once, so watching a request costs no system call.
//
// It also keeps the connection in its loop's lists: of every connection of the listener, all
// closed when the listener stops, and of the idle ones (waiting for a request, or HTTP/2 with no
// stream open), oldest first: at the listener's cap the oldest idle connection is closed to make
// room, so idle clients never lock new ones out.
class HangupSet;

class ClientWatch : public std::enable_shared_from_this<ClientWatch> {
public:
    struct Lists {
        ClientWatch* oldest = nullptr;  // idle
        ClientWatch* newest = nullptr;
        ClientWatch* open = nullptr;  // every one, in no order
    };

    ClientWatch(const std::atomic<std::size_t>& open, std::size_t cap) : open_(open), cap_(cap) {}

    asio::cancellation_slot slot() { return task_.slot(); }
    // `stop` before the socket goes away; `leave` when the connection ends, on its loop.
    void watch(asio::ip::tcp::socket& socket);
    void stop();
    void leave();
    // The client closed its side or the connection broke: from the loop's hang-up set.
    void hung_up();

    // On the connection's own loop only; `idle(false)` and `leave` before the connection ends.
    void join(Lists& lists);
    void idle(bool now);
    // Closes the oldest idle connection of `lists`; false when none is idle.
    static bool evict_oldest(Lists& lists);
    // Closes every connection of `lists`; each ends on its loop soon after.
    static void close_all(Lists& lists);
    // Past three quarters of the cap, idle connections get a shorter limit.
    bool near_cap() const { return open_.load() * 4 >= cap_ * 3; }

private:
    void arm();
    void woken(boost::system::error_code ec, std::uint64_t round);

    const std::atomic<std::size_t>& open_;
    std::size_t cap_;
    Lists* list_ = nullptr;
    ClientWatch* older_ = nullptr;
    ClientWatch* newer_ = nullptr;
    bool idle_ = false;
    ClientWatch* open_before_ = nullptr;
    ClientWatch* open_after_ = nullptr;

    asio::cancellation_signal task_;
    asio::cancellation_signal wait_;
    asio::ip::tcp::socket* socket_ = nullptr;
    std::uint64_t round_ = 0;
    bool watching_ = false;
    HangupSet* hangups_ = nullptr;  // the loop's, which outlives its connections
    std::uint64_t hangup_id_ = 0;   // in the loop's hang-up set; 0 while not
    bool gone_ = false;            // the client hung up
};

struct ConnectionContext {
    std::shared_ptr<const ProxyState> state;
    std::string scheme;
    bool via_tunnel = false;
    ListenerLimits limits;
    asio::ip::tcp::endpoint peer;
    std::string peer_address;  // `peer`'s address as text, made once for every request to share
    std::shared_ptr<ClientWatch> watch;
    ClientDeadline* deadline = nullptr;  // the time limit of whatever the connection waits for on its client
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
