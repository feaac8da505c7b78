#include "core/api/server.hpp"

#include "core/api/answers.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/platform/files.hpp"

#include "core/platform/peer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>


#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <sstream>

namespace wyvel::api {
namespace {

namespace beast = boost::beast;
using Protocol = asio::local::stream_protocol;
using Socket = Protocol::socket;
// Its reads carry their own time limits: a timer per read, no racing coroutines per request.
using Stream = beast::basic_stream<Protocol, asio::any_io_executor, beast::unlimited_rate_policy>;
constexpr std::string_view target = "wyveld::api";
constexpr std::uint32_t header_limit = 64 * 1024;
constexpr auto accept_pause = std::chrono::milliseconds(50);

asio::awaitable<bool> write_response(Stream& socket, Response input, bool keep_alive) {
    Response response = json_error_middleware(std::move(input));
    if (!response.stream) {
        response.message.keep_alive(keep_alive);
        auto [ec, n] = co_await http::async_write(socket, response.message, asio::as_tuple(asio::use_awaitable));
        co_return !ec && keep_alive;
    }
    http::response<http::empty_body> head(response.message.result(), 11);
    for (const auto& field : response.message) head.set(field.name_string(), field.value());
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer(head);
    auto [ec, n] = co_await http::async_write_header(socket, serializer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    while (auto chunk = co_await response.stream()) {
        auto [wec, wn] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(*chunk)),
                                                    asio::as_tuple(asio::use_awaitable));
        if (wec) co_return false;
    }
    co_await asio::async_write(socket, http::make_chunk_last(), asio::as_tuple(asio::use_awaitable));
    co_return false;
}

// Watches a connection while its request is handled: the client closing it (or resetting it)
// fires `gone`. Bytes of a pipelined request end the watch unfired, since they are the next
// request's. `ended` stops it once the answer is ready.
struct ClientWatch {
    std::stop_source gone;
    bool ended = false;
};

asio::awaitable<void> watch_client(Socket& socket, std::shared_ptr<ClientWatch> watch) {
    auto [ec] = co_await socket.async_wait(Socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (watch->ended || ec) co_return;
    char byte;
    const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) watch->gone.request_stop();
}

// The helpers' links: text messages of at most a MiB, the handshake within 10 s.
class ApiWebSocket : public WebSocketLink {
public:
    explicit ApiWebSocket(Stream socket) : ws_(std::move(socket)) {
        ws_.read_message_max(1024 * 1024);
        beast::websocket::stream_base::timeout limits{};
        limits.handshake_timeout = std::chrono::seconds(10);
        limits.idle_timeout = beast::websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws_.set_option(limits);
    }

    asio::awaitable<bool> accept(const Request& request) {
        beast::get_lowest_layer(ws_).expires_never();
        auto [ec] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    asio::awaitable<std::optional<std::string>> read_text() override {
        while (true) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return std::nullopt;
            if (ws_.got_text()) co_return beast::buffers_to_string(buffer.data());
        }
    }

    asio::awaitable<bool> write_text(std::string text) override {
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    asio::awaitable<void> close() override {
        co_await ws_.async_close(beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    }

private:
    beast::websocket::stream<Stream> ws_;
};

// Counts live connections so that a stopping daemon can let them finish.
struct Connections {
    std::atomic<std::size_t> open{0};
    Notify none_open;
};

// One live connection; moves with the connection's task.
class ConnectionCount {
public:
    explicit ConnectionCount(std::shared_ptr<Connections> c) : connections_(std::move(c)) { ++connections_->open; }
    ConnectionCount(ConnectionCount&& other) noexcept = default;
    ConnectionCount& operator=(ConnectionCount&&) = delete;
    ~ConnectionCount() {
        if (connections_ && --connections_->open == 0) connections_->none_open.notify_one();
    }

private:
    std::shared_ptr<Connections> connections_;
};

Response too_many_connections(std::size_t limit) {
    auto response = error_response(
        {fmt::format("Quenlo's API already serves {} connections, the most it takes. Close clients you don't need, "
                     "then try again.",
                     limit),
         503});
    response.message.set(http::field::retry_after, "1");
    return response;
}

// `one_answer`: a connection over the cap, answered once and closed, and only for health.
asio::awaitable<void> serve_connection(Socket accepted, std::shared_ptr<const Router> router, ApiLimits limits,
                                       bool one_answer, ConnectionCount count) {
    Stream socket(std::move(accepted));
    // Released before the socket closes: a client that sees its connection end finds its slot free.
    const ConnectionCount slot(std::move(count));
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        // The route's own limit applies once the head has chosen it; a declared length over the
        // default must not end the connection before a 413 can be answered.
        parser.body_limit(boost::none);
        socket.expires_after(limits.idle);
        auto [hec, hn] = co_await http::async_read_header(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (hec) co_return; // the client went away, stayed idle, or sent no HTTP

        const auto& head = parser.get();
        bool keep_alive = head.keep_alive() && !one_answer;
        if (one_answer && !(head.target() == "/v1/health" &&
                            (head.method() == http::verb::get || head.method() == http::verb::head))) {
            co_await write_response(socket, too_many_connections(limits.connections), false);
            co_return;
        }
        auto prepared = router->prepare(head.method(), head.target(), head[http::field::content_type]);
        if (auto* refusal = std::get_if<Response>(&prepared)) {
            // An unread body would be taken for the next request: answer, then close.
            if (!co_await write_response(socket, std::move(*refusal), keep_alive && parser.is_done())) co_return;
            continue;
        }
        auto& ready = std::get<Prepared>(prepared);
        // Beast checks a declared length only while parsing the head, so that case is ours.
        auto declared = parser.content_length();
        boost::system::error_code bec;
        if (declared && *declared > ready.body_limit) {
            bec = http::error::body_limit;
        } else {
            parser.body_limit(ready.body_limit);
            auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
            bec = ec;
        }
        // Answers, event streams above all, take as long as they take.
        socket.expires_never();
        if (bec == http::error::body_limit) {
            co_await write_response(socket, too_large_response(ready), false);
            co_return;
        }
        if (bec) {
            co_await write_response(socket,
                                    plain_response(http::status::bad_request,
                                                   "Failed to buffer the request body: " + bec.message()),
                                    false);
            co_return;
        }
        // A helper's websocket: its route answers with the handler that takes the link over.
        std::optional<Request> upgrade;
        if (beast::websocket::is_upgrade(parser.get())) upgrade = parser.get();
        // The watch runs on this connection's own loop, so it needs no strand; it only reads the
        // watch record after the answer, and the socket lives until it has ended.
        auto watch = std::make_shared<ClientWatch>();
        asio::co_spawn(socket.get_executor(), watch_client(socket.socket(), watch), asio::detached);
        Response response = co_await router->dispatch(std::move(ready), parser.release(), watch->gone.get_token());
        watch->ended = true;
        boost::system::error_code cancelled;
        socket.socket().cancel(cancelled);
        if (upgrade && response.websocket) {
            auto link = std::make_unique<ApiWebSocket>(std::move(socket));
            if (!co_await link->accept(*upgrade)) co_return;
            co_await response.websocket(std::move(link));
            co_return;
        }
        if (!co_await write_response(socket, std::move(response), keep_alive)) co_return;
    }
}

// Past the reserve nothing is read: the refusal goes out if the socket takes it at once.
void refuse_unread(Socket& socket, std::size_t limit) {
    auto response = too_many_connections(limit);
    response.message.keep_alive(false);
    response.message.prepare_payload();
    std::ostringstream text;
    text << response.message;
    const auto bytes = text.str();
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    socket.write_some(asio::buffer(bytes), ec);
    socket.close(ec);
}

} // namespace

struct ApiServer::State {
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    // The accept loop and `stop` meet on this strand only.
    asio::any_io_executor executor;
    asio::strand<asio::any_io_executor> strand;
    Protocol::acceptor acceptor;
    std::filesystem::path socket;
    std::shared_ptr<const Router> router;
    ApiLimits limits;
};

ApiServer::ApiServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ApiServer::~ApiServer() = default;

Result<std::shared_ptr<ApiServer>> ApiServer::open(asio::any_io_executor executor, std::filesystem::path socket,
                                                   std::shared_ptr<const Router> router, ApiLimits limits) {
    if (auto dir = platform::ensure_private_dir(socket.parent_path()); !dir) {
        return fail(std::move(dir.error()).context("couldn't prepare the API socket's folder"));
    }
    struct stat st{};
    if (::lstat(socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return fail(Error(socket.string() + " is in the way of the API socket and isn't a socket. Move it away, then start wyveld again."));
        }
        ::unlink(socket.c_str()); // stale: the instance lock says nobody serves it
    }
    auto strand = asio::make_strand(executor);
    auto state = std::make_unique<State>(
        State{std::make_shared<Connections>(), executor, strand, Protocol::acceptor(strand), socket, std::move(router),
              limits});
    boost::system::error_code ec;
    state->acceptor.open(Protocol(), ec);
    if (!ec) state->acceptor.bind(Protocol::endpoint(socket.native()), ec);
    if (ec) return fail(system_error("couldn't open the API socket " + socket.string(), ec));
    if (::chmod(socket.c_str(), 0600) != 0) return fail(errno_error("couldn't make the API socket private"));
    state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(system_error("couldn't listen on the API socket " + socket.string(), ec));
    return std::shared_ptr<ApiServer>(new ApiServer(std::move(state)));
}

void ApiServer::start() {
    asio::co_spawn(state_->strand, serve(shared_from_this()), asio::detached);
}

asio::awaitable<void> ApiServer::serve(std::shared_ptr<ApiServer> self) {
    auto& state = *self->state_;
    auto executor = state.executor;
    log::info(target, "api listening", {{"socket", state.socket.string()}});
    while (state.acceptor.is_open()) {
        // Each connection on one single-threaded loop: it needs no strand for its timers and races.
        auto [ec, socket] =
            co_await state.acceptor.async_accept(connection_loops().next(), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !state.acceptor.is_open()) co_return;
        if (ec) {
            log::warn(target, "api socket: a client couldn't connect", {{"error", ec.message()}});
            asio::steady_timer pause(executor, accept_pause);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        if (!platform::peer_is_current_user(socket.native_handle())) {
            log::warn(target, "api socket: refused a client of another user");
            continue;
        }
        const auto open = state.connections->open.load();
        if (open >= state.limits.connections + state.limits.reserve) {
            refuse_unread(socket, state.limits.connections);
            continue;
        }
        const bool over = open >= state.limits.connections;
        if (over) log::warn(target, "api socket: too many connections", {{"limit", state.limits.connections}});
        auto where = socket.get_executor();
        asio::co_spawn(where,
                       serve_connection(std::move(socket), state.router, state.limits, over,
                                        ConnectionCount(state.connections)),
                       asio::detached);
    }
}

void ApiServer::stop() {
    asio::dispatch(state_->strand, [state = state_.get()] {
        boost::system::error_code ec;
        state->acceptor.close(ec);
    });
}

asio::awaitable<void> ApiServer::drain(std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto connections = state_->connections;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    while (connections->open > 0) {
        auto done = co_await (connections->none_open.wait() || timer.async_wait(asio::use_awaitable));
        if (done.index() == 1) co_return;
    }
}

const std::filesystem::path& ApiServer::socket_path() const { return state_->socket; }

} // namespace wyvel::api
