#include "core/proxy/serving/upstream.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/proxy/connections/quick_ack.hpp"
#include "core/proxy/connections/chunk_line.hpp"
#include "core/proxy/connections/write_at_once.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <poll.h>

namespace wyvel::proxy {
namespace {

using namespace asio::experimental::awaitable_operators;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view log_target = "wyvel::proxy::upstream";

using Forwarded = std::expected<void, UpstreamFailure>;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::size_t pipe_buffer = 8192;
constexpr std::uint32_t answer_header_limit = 128 * 1024;
// What one read of an answer takes at most: a whole page of most apps, and less than what makes
// the allocator tidy up each time such a buffer is freed.
constexpr std::size_t read_size = 16 * 1024;

// Which loopback address last answered on a port, so a server on one family is reached at once.
struct PortTable {
    std::mutex lock;
    std::unordered_map<std::uint16_t, tcp::endpoint> winners;
};

PortTable& port_table() {
    static PortTable table;
    return table;
}

// Connections to the sites' servers left open after an answer, for the next request on the same
// event loop: a connect per request costs a handshake and leaves a TIME_WAIT socket behind, and
// thousands of those make every connect search for a free port. Kept per io_context, for
// coroutines that run on it directly (the listeners' connection loops), not on a strand.
class KeptConnections final : public asio::execution_context::service {
public:
    using key_type = KeptConnections;
    static inline asio::execution_context::id id;

    // Shorter than the 5 s after which Node's servers close an idle connection, so that a
    // server's close and a request sent on it seldom cross.
    static constexpr auto idle_limit = std::chrono::seconds(2);
    static constexpr std::size_t per_server = 32;
    static constexpr std::size_t most = 128;

    explicit KeptConnections(asio::execution_context& context)
        : asio::execution_context::service(context), sweep_(static_cast<asio::io_context&>(context)) {}

    // An idle connection, with its stream and read buffer: made once per connection, not per
    // answer (a stream's deadline timer costs a shared allocation and service look-ups).
    struct Idle {
        tcp::endpoint endpoint;
        std::unique_ptr<beast::tcp_stream> stream;
        beast::flat_buffer buffer;
        std::chrono::steady_clock::time_point since{};
    };

    // The newest connection kept to a server `wanted` takes that its server hasn't closed.
    // `probe` false skips asking the socket: for a request sent again on a new connection when
    // it finds the kept one closed.
    template <class Wanted>
    std::optional<Idle> take(Wanted wanted, bool probe) {
        std::lock_guard hold(lock_);
        drop_stale();
        for (auto at = kept_.size(); at-- > 0;) {
            if (!wanted(kept_[at].endpoint)) continue;
            Idle idle = std::move(kept_[at]);
            kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(at));
            // Anything to read on an idle connection is its close or bytes nobody asked for.
            pollfd ready{idle.stream->socket().native_handle(), POLLIN | POLLRDHUP, 0};
            if (probe && ::poll(&ready, 1, 0) != 0) continue;
            return idle;
        }
        return std::nullopt;
    }

    void keep(Idle idle) {
        std::lock_guard hold(lock_);
        drop_stale();
        const auto& endpoint = idle.endpoint;
        const auto same = std::ranges::count_if(kept_, [&](const Idle& other) { return other.endpoint == endpoint; });
        if (static_cast<std::size_t>(same) >= per_server) {
            kept_.erase(std::ranges::find_if(kept_, [&](const Idle& other) { return other.endpoint == endpoint; }));
        } else if (kept_.size() >= most) {
            kept_.erase(kept_.begin());
        }
        idle.since = std::chrono::steady_clock::now();
        kept_.push_back(std::move(idle));
        if (!sweeping_) {
            sweeping_ = true;
            sweep_.expires_after(idle_limit);
            sweep_.async_wait([this](error_code ec) { swept(ec); });
        }
    }

private:
    void shutdown() override {
        std::lock_guard hold(lock_);
        kept_.clear();
        sweep_.cancel();
    }

    void drop_stale() {
        const auto cut = std::chrono::steady_clock::now() - idle_limit;
        std::erase_if(kept_, [cut](const Idle& idle) { return idle.since <= cut; });
    }

    // Idle sockets are closed once stale even when no request comes to look at them.
    void swept(error_code ec) {
        std::lock_guard hold(lock_);
        sweeping_ = false;
        if (ec) return;
        drop_stale();
        if (kept_.empty()) return;
        sweeping_ = true;
        sweep_.expires_at(kept_.front().since + idle_limit);
        sweep_.async_wait([this](error_code next) { swept(next); });
    }

    std::mutex lock_;
    std::vector<Idle> kept_;  // oldest first
    asio::steady_timer sweep_;
    bool sweeping_ = false;
};

// The kept connections of the io_context the caller runs on directly; none on a strand.
KeptConnections* kept_connections(const asio::any_io_executor& executor) {
    const auto* loop = executor.target<asio::io_context::executor_type>();
    if (!loop) return nullptr;
    return &asio::use_service<KeptConnections>(loop->context());
}

// `op`, or nothing when `limit` passes first (the operation is then cancelled).
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto done = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (done.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(done));
}

// Throws on failure, so a race of two takes the first that connects.
asio::awaitable<tcp::socket> connect_with_limit(tcp::endpoint endpoint, std::chrono::milliseconds limit) {
    tcp::socket socket(co_await asio::this_coro::executor);
    auto done = co_await within(socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable)), limit);
    if (!done) throw boost::system::system_error(asio::error::timed_out);
    if (auto [error] = *done; error) throw boost::system::system_error(error);
    co_return socket;
}

asio::awaitable<Result<tcp::socket>> connect_loopback_port(std::uint16_t port, std::chrono::milliseconds limit) {
    auto& table = port_table();
    std::optional<tcp::endpoint> stored;
    {
        std::lock_guard lock(table.lock);
        if (auto found = table.winners.find(port); found != table.winners.end()) stored = found->second;
    }
    if (stored) {
        try {
            co_return co_await connect_with_limit(*stored, limit);
        } catch (const std::exception&) {
            std::lock_guard lock(table.lock);
            table.winners.erase(port);
        }
    }
    const tcp::endpoint v4(asio::ip::address_v4::loopback(), port);
    const tcp::endpoint v6(asio::ip::address_v6::loopback(), port);
    try {
        auto won = co_await (connect_with_limit(v4, limit) || connect_with_limit(v6, limit));
        auto winner = won.index() == 0 ? v4 : v6;
        {
            std::lock_guard lock(table.lock);
            table.winners[port] = winner;
        }
        co_return std::visit([](tcp::socket& socket) { return std::move(socket); }, won);
    } catch (const std::exception&) {
        co_return fail(nothing_answers_text(port));
    }
}

// A path and query of characters that need no decoding, which every browser's and client's usual
// target is: valid as it stands, without the full parse.
bool plain_origin_form(std::string_view target) {
    static constexpr auto allowed = [] {
        std::array<bool, 256> out{};
        for (unsigned char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/?"))
            out[c] = true;
        return out;
    }();
    if (target.empty() || target.front() != '/') return false;
    for (unsigned char c : target) {
        if (!allowed[c]) return false;
    }
    return true;
}

// The origin form of a target: absolute and authority forms lose their scheme and host.
Result<std::string> origin_form(std::string_view target) {
    if (plain_origin_form(target)) return std::string(target);
    std::string path = "/";
    if (!target.empty() && target.front() == '/') {
        path = target;
    } else if (auto uri = boost::urls::parse_uri(target)) {
        std::string out(uri->encoded_path());
        if (uri->has_query()) out += "?" + std::string(uri->encoded_query());
        if (!out.empty() && out.front() == '/') path = std::move(out);
    }
    if (auto parsed = boost::urls::parse_origin_form(path); !parsed) {
        return fail(Error("invalid request target").caused_by(parsed.error().message()));
    }
    return path;
}

class TcpByteStream final : public ByteStream {
public:
    TcpByteStream(tcp::socket socket, std::string already_read)
        : socket_(std::move(socket)), pending_(std::move(already_read)) {}

    asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
        if (!pending_.empty()) {
            auto n = std::min(into.size(), pending_.size());
            std::copy_n(pending_.data(), n, into.data());
            pending_.erase(0, n);
            co_return n;
        }
        auto [error, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()),
                                                          asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof) co_return 0;
        if (error) co_return fail(system_error("reading", error));
        co_return n;
    }

    asio::awaitable<Status> write(std::string_view bytes) override {
        auto [error, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
        if (error) co_return fail(system_error("writing", error));
        co_return Status{};
    }

    asio::awaitable<void> shutdown_send() override {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }

private:
    tcp::socket socket_;
    std::string pending_;
};

// One direction of the pipe; throws on failure so the other direction stops too.
asio::awaitable<void> copy_until_end(ByteStream& from, ByteStream& to) {
    std::array<char, pipe_buffer> buffer;
    while (true) {
        auto n = co_await from.read_some(buffer);
        if (!n) throw std::runtime_error(n.error().message());
        if (*n == 0) break;
        if (auto written = co_await to.write(std::string_view(buffer.data(), *n)); !written) {
            throw std::runtime_error(written.error().message());
        }
    }
    co_await to.shutdown_send();
}

struct Framing {
    bool body = false;
    std::optional<std::uint64_t> length;  // none: chunked
    std::string_view first;                // a piece read while deciding
};

asio::awaitable<Result<Framing>> request_framing(ProxyRequest& request, bool had_length) {
    Framing out;
    if (request.upgrade) co_return out;
    auto declared = request.body->declared_length();
    if (declared) {
        out.body = *declared > 0 || had_length;
        out.length = *declared;
        co_return out;
    }
    // Unknown length: an empty body goes without any, anything else chunked.
    auto first = co_await request.body->read(piece_size);
    if (!first) co_return std::unexpected(std::move(first.error()));
    out.body = !first->empty();
    out.first = *first;
    co_return out;
}

// The request's head as the site's server gets it: HTTP/1.1, framed as this connection sends it.
std::string request_head_text(const ProxyRequest& request, std::string_view target, const Framing& framing) {
    std::string out;
    out.reserve(512);
    out += request.head.method_text.empty() ? std::string_view(http::to_string(request.head.method))
                                            : std::string_view(request.head.method_text);
    out += ' ';
    out += target;
    out += " HTTP/1.1\r\n";
    for (const auto& field : request.head.headers) {
        if (field.name() == http::field::content_length || field.name() == http::field::transfer_encoding) continue;
        out += field.name_string();
        out += ": ";
        out += field.value();
        out += "\r\n";
    }
    if (framing.body) {
        if (framing.length) {
            out += "Content-Length: ";
            out += std::to_string(*framing.length);
            out += "\r\n";
        } else {
            out += "Transfer-Encoding: chunked\r\n";
        }
    }
    out += "\r\n";
    return out;
}

// Writes the request's head with its first piece of body, then the rest piece by piece, framed
// as the head says: one write per piece.
struct RequestWriter {
    beast::tcp_stream& stream;
    std::string head;
    bool chunked = false;
    std::chrono::milliseconds quiet;

    asio::awaitable<Status> put(std::string_view piece, bool last) {
        std::array<asio::const_buffer, 4> parts;
        std::size_t count = 0;
        ChunkLineBuffer size_line;
        if (!head.empty()) parts[count++] = asio::buffer(head);
        if (!piece.empty()) {
            if (chunked) {
                parts[count++] = chunk_size_line(size_line, piece.size());
            }
            parts[count++] = asio::buffer(piece.data(), piece.size());
        }
        // A chunk's end and the last chunk go as one.
        if (chunked && (!piece.empty() || last)) {
            std::string_view tail = !piece.empty() && last ? "\r\n0\r\n\r\n" : !piece.empty() ? "\r\n" : "0\r\n\r\n";
            parts[count++] = asio::buffer(tail.data(), tail.size());
        }
        if (count == 0) co_return Status{};
        error_code error;
        auto rest = write_at_once(stream.socket(), std::span(parts.data(), count), error);
        if (!error && asio::buffer_size(rest) > 0) {
            stream.expires_after(quiet);
            std::tie(error, std::ignore) = co_await asio::async_write(stream, rest, asio::as_tuple(asio::use_awaitable));
            stream.expires_never();
        }
        head.clear();
        if (error == beast::error::timeout) co_return fail("the site's server stopped reading the request");
        if (error) co_return fail(system_error("sending the request", error));
        co_return Status{};
    }
};

// `body_failed` tells a failure of the request's own body from one of the site's server.
asio::awaitable<Status> send_request(beast::tcp_stream& stream, ProxyRequest& request, const std::string& target,
                                     std::chrono::milliseconds quiet, bool* body_failed) {
    const bool had_length = request.head.headers.find(http::field::content_length) != request.head.headers.end();
    auto framing = co_await request_framing(request, had_length);
    if (!framing) {
        *body_failed = true;
        co_return std::unexpected(std::move(framing.error()));
    }
    RequestWriter writer{stream, request_head_text(request, target, *framing), framing->body && !framing->length, quiet};
    if (!framing->body) co_return co_await writer.put({}, true);
    std::string_view piece = framing->first;
    while (true) {
        if (piece.empty()) {
            auto next = co_await request.body->read(piece_size);
            if (!next) {
                *body_failed = true;
                co_return std::unexpected(std::move(next.error()));
            }
            if (next->empty()) break;
            piece = *next;
        }
        if (auto sent = co_await writer.put(piece, false); !sent) co_return sent;
        piece = {};
    }
    co_return co_await writer.put({}, true);
}

// An answer's body as the parser finds it: each piece is a view into the read buffer, passed on
// before the buffer moves, so nothing is copied on the way to the client.
struct PieceBody {
    using value_type = std::string_view;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& piece) : piece_(piece) {}

        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }

        // The parser hands over one buffer at a time.
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            ec = {};
            const asio::const_buffer first = *asio::buffer_sequence_begin(buffers);
            piece_ = std::string_view(static_cast<const char*>(first.data()), first.size());
            return first.size();
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& piece_;
    };
};

using AnswerParser = http::response_parser<PieceBody>;

// A connection to a site's server and what was read on it past the answer parsed so far.
struct ServerLink {
    tcp::endpoint endpoint;
    std::unique_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    bool read_before = false;  // this exchange read from the server already
};

// Reads once, as much as arrived and fits; a full buffer grows (an answer's head may be large).
// The quick acknowledgement is asked only once an answer didn't come whole in its first read:
// asking sends the acknowledgement a server's held-back write waits for, and most answers come
// in one piece.
asio::awaitable<error_code> read_more(ServerLink& link, std::chrono::milliseconds quiet, bool quick_ack) {
    if (quick_ack && link.read_before) acknowledge_at_once(link.stream->socket());
    link.read_before = true;
    link.stream->expires_after(quiet);
    auto [error, n] = co_await link.stream->async_read_some(link.buffer.prepare(beast::read_size(link.buffer, read_size)),
                                                           asio::as_tuple(asio::use_awaitable));
    link.stream->expires_never();
    link.buffer.commit(n);
    co_return error;
}

// The answer's head into `parser`; interim answers (100 Continue) are the server's business with
// us, not the client's, and are skipped. Bytes after the head stay in the buffer.
asio::awaitable<error_code> read_answer_head(ServerLink& link, std::optional<AnswerParser>& parser, bool head_request,
                                             std::chrono::milliseconds quiet, bool quick_ack, bool* interim) {
    while (true) {
        parser.emplace();
        parser->body_limit(boost::none);
        parser->header_limit(answer_header_limit);
        if (head_request) parser->skip(true);
        while (!parser->is_header_done()) {
            if (link.buffer.size() > 0) {
                error_code ec;
                const auto used = parser->put(link.buffer.data(), ec);
                link.buffer.consume(used);
                if (!ec) continue;
                if (ec != http::error::need_more) co_return ec;
            }
            if (auto error = co_await read_more(link, quiet, quick_ack)) {
                // Closed before any answer began: the server may have dropped an idle connection.
                const bool unanswered = link.buffer.size() == 0 && !*interim;
                if (error == asio::error::eof) co_return unanswered ? http::error::end_of_stream : http::error::partial_message;
                if (error == asio::error::connection_reset && !unanswered) co_return http::error::partial_message;
                co_return error;
            }
        }
        const auto status = parser->get().result_int();
        if (status < 100 || status >= 200 || status == 101) co_return error_code{};
        *interim = true;
    }
}

AnswerHead answer_head(http::response_header<>& upstream) {
    AnswerHead out;
    out.status = upstream.result_int();
    out.headers = std::move(static_cast<http::fields&>(upstream));
    // These describe the connection to the site, not the answer; the client's own connection
    // frames the body its way. A switch keeps them: the client must see them. One pass over the
    // fields costs less than a search of the set for each name.
    const bool switching = out.status == 101;
    for (auto it = out.headers.begin(); it != out.headers.end();) {
        const auto name = it->name();
        const bool framing = name == http::field::transfer_encoding ||
                             (!switching && (name == http::field::connection || name == http::field::keep_alive));
        it = framing ? out.headers.erase(it) : std::next(it);
    }
    return out;
}

} // namespace

std::string nothing_answers_text(std::uint16_t port) {
    return "nothing answers on 127.0.0.1:" + std::to_string(port) + " or [::1]:" + std::to_string(port);
}

std::unique_ptr<ByteStream> tcp_byte_stream(tcp::socket socket, std::string already_read) {
    return std::make_unique<TcpByteStream>(std::move(socket), std::move(already_read));
}

asio::awaitable<void> join_byte_streams(std::unique_ptr<ByteStream> client, std::unique_ptr<ByteStream> upstream) {
    try {
        co_await (copy_until_end(*client, *upstream) && copy_until_end(*upstream, *client));
    } catch (const std::exception&) {
        // Either side gone: dropping both streams closes the other.
    }
}

asio::awaitable<std::expected<void, UpstreamFailure>> proxy_http_upstream(ProxyRequest& request,
                                                                          UpstreamAddress address,
                                                                          AnswerSink& sink, UpstreamLimits limits) {
    auto failed = [](std::string text, std::optional<std::uint16_t> port = std::nullopt) {
        return std::unexpected(UpstreamFailure{std::move(text), port});
    };
    auto target = origin_form(request.head.target);
    if (!target) co_return failed(target.error().detailed());

    if (auto* socket = std::get_if<UnixSocket>(&address)) {
        co_return failed("unix sockets aren't supported here: " + socket->path.string());
    }
    KeptConnections* kept = request.upgrade ? nullptr : kept_connections(co_await asio::this_coro::executor);
    // Sent again on a new connection when a kept one turns out closed before any answer came:
    // only a request without a body, whose method says repeating it changes nothing.
    const auto method = request.head.method;
    const bool repeatable = request.head.method_text.empty() || beast::iequals(request.head.method_text, http::to_string(method));
    const bool safe_again = repeatable && (method == http::verb::get || method == http::verb::head ||
                                           method == http::verb::options || method == http::verb::trace) &&
                            request.body->declared_length() == std::optional<std::uint64_t>(0);

    std::optional<ServerLink> link;
    std::optional<AnswerParser> parser;
    bool request_whole = false;  // a connection whose request went out in part can't be kept
    for (int attempt = 0;; ++attempt) {
        link.reset();
        if (kept && attempt == 0) {
            // A local port's connections are found by the port: the loop's own list is all
            // that is asked, no table shared with the other loops.
            std::optional<KeptConnections::Idle> idle;
            if (const auto* port = std::get_if<LoopbackPort>(&address)) {
                idle = kept->take([p = port->port](const tcp::endpoint& e) { return e.port() == p && e.address().is_loopback(); },
                                  !safe_again);
            } else {
                idle = kept->take([&e = std::get<TcpAddress>(address).endpoint](const tcp::endpoint& kept) { return kept == e; },
                                  !safe_again);
            }
            if (idle) link.emplace(ServerLink{idle->endpoint, std::move(idle->stream), std::move(idle->buffer), false});
        }
        const bool reused = link.has_value();
        if (!link) {
            std::optional<tcp::socket> connected;
            if (auto* port = std::get_if<LoopbackPort>(&address)) {
                auto socket = co_await connect_loopback_port(port->port, limits.connect);
                if (!socket) co_return failed(socket.error().message(), port->port);
                connected.emplace(std::move(*socket));
            } else {
                auto endpoint = std::get<TcpAddress>(address).endpoint;
                try {
                    connected.emplace(co_await connect_with_limit(endpoint, limits.quiet));
                } catch (const boost::system::system_error& e) {
                    co_return failed(system_error("connecting to " + endpoint.address().to_string() + ":" +
                                                      std::to_string(endpoint.port()),
                                                  e.code())
                                         .message());
                }
            }
            connected->set_option(tcp::no_delay(true));
            connected->non_blocking(true);
            error_code ec;
            auto endpoint = connected->remote_endpoint(ec);
            // The stream's own deadline bounds each step: cheaper than racing a timer per piece.
            link.emplace(ServerLink{endpoint, std::make_unique<beast::tcp_stream>(std::move(*connected)), {}, false});
            link->buffer.reserve(read_size);
        }

        bool body_failed = false;
        auto sent = co_await send_request(*link->stream, request, *target, limits.quiet, &body_failed);
        request_whole = sent.has_value();
        if (!sent) {
            if (body_failed) {
                auto failure = UpstreamFailure{sent.error().message(), std::nullopt, true};
                co_return std::unexpected(std::move(failure));
            }
            if (reused && safe_again) continue;
            // The server may have answered before it read everything (a refusal, say): that answer
            // still goes to the client.
            log::debug(log_target, "sending to the site's server failed", {{"error", sent.error().message()}});
        }

        bool interim = false;
        auto error = co_await read_answer_head(*link, parser, method == http::verb::head, limits.quiet, reused, &interim);
        if (!error) break;
        if (error == beast::error::timeout) co_return failed("the site's server sent no answer in time");
        const bool closed_unanswered = error == http::error::end_of_stream || error == asio::error::connection_reset;
        if (reused && safe_again && closed_unanswered) continue;
        log::debug(log_target, "upstream connection closed", {{"error", error.message()}});
        co_return failed(error.message());
    }

    auto head = answer_head(parser->get().base());
    const bool switching = head.status == 101;
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return Forwarded{};

    if (switching && request.upgrade) {
        auto client = request.upgrade->take();
        if (!client) {
            log::debug(log_target, "websocket upgrade failed", {{"error", client.error().message()}});
            co_return Forwarded{};
        }
        auto leftover = beast::buffers_to_string(link->buffer.data());
        auto upstream = tcp_byte_stream(link->stream->release_socket(), std::move(leftover));
        // The client's connection lives as long as its request: the pipe runs here, to its end.
        co_await join_byte_streams(std::move(*client), std::move(upstream));
        co_return Forwarded{};
    }

    // The body passes as the parser finds it in the buffer: a piece of a length-framed answer is
    // whatever arrived of it, a chunked one's each chunk's part.
    auto& piece = parser->get().body();
    while (!parser->is_done()) {
        if (link->buffer.size() > 0) {
            piece = {};
            error_code ec;
            const auto used = parser->put(link->buffer.data(), ec);
            if (!piece.empty()) {
                if (auto written = co_await sink.write(piece); !written) co_return Forwarded{};
            }
            link->buffer.consume(used);
            if (!ec) continue;
            if (ec != http::error::need_more) {
                log::debug(log_target, "the site's answer doesn't read", {{"error", ec.message()}});
                co_return failed(ec.message());
            }
        }
        auto error = co_await read_more(*link, limits.quiet, kept != nullptr);
        if (error == asio::error::eof) {
            // An answer without a length ends with its connection; any other is cut short.
            parser->put_eof(error);
            if (!error) break;
        }
        if (error) {
            log::debug(log_target, "upstream connection closed", {{"error", error.message()}});
            co_return failed(error.message());
        }
    }
    // A connection whose answer ended cleanly, with nothing after it, serves the next request.
    if (kept && request_whole && parser->keep_alive() && link->buffer.size() == 0 && !switching) {
        kept->keep({link->endpoint, std::move(link->stream), std::move(link->buffer)});
    }
    co_await sink.end();
    co_return Forwarded{};
}

} // namespace wyvel::proxy
