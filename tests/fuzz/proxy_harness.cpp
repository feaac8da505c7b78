// The stand-in pipeline answers by the request's path:
//   /upgrade  a 101 and an echo of the bytes that follow, when the request may upgrade
//   /skip     a short answer without reading the body
//   /stream   the body read whole, answered without a length, in pieces
//   /drop     a head and then nothing: the answer is abandoned
//   other     the body read whole and answered with its length (413 or 400 when reading fails)

#include "tests/fuzz/proxy_harness.hpp"

#include "core/proxy/pipeline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>

namespace wyvel::proxy {

namespace {
fuzz::Served* current = nullptr;

asio::awaitable<Status> answer(AnswerSink& sink, unsigned status, std::string body, bool with_length) {
    AnswerHead head{status, {}};
    if (with_length) head.headers.set(http::field::content_length, std::to_string(body.size()));
    if (auto sent = co_await sink.head(std::move(head)); !sent) co_return sent;
    for (std::size_t at = 0; at < body.size(); at += 7) {
        if (auto written = co_await sink.write(std::string_view(body).substr(at, 7)); !written) co_return written;
    }
    co_return co_await sink.end();
}
} // namespace

asio::awaitable<void> site_proxy_request(std::shared_ptr<const ProxyState>, ProxyRequest request, AnswerSink& sink) {
    ++current->requests;
    const std::string& path = request.head.target;
    if (path.starts_with("/skip")) {
        co_await answer(sink, 200, "skipped", true);
        co_return;
    }
    if (path.starts_with("/drop")) {
        co_await sink.head(AnswerHead{200, {}});
        co_return;
    }
    if (path.starts_with("/upgrade") && request.upgrade) {
        if (!co_await sink.head(AnswerHead{101, {}})) co_return;
        auto pipe = request.upgrade->take();
        if (!pipe) std::abort();  // a 101 was sent: the connection must be there to take
        char piece[512];
        for (;;) {
            auto n = co_await (*pipe)->read_some(piece);
            if (!n || *n == 0) break;
            if (!co_await (*pipe)->write(std::string_view(piece, *n))) break;
        }
        co_await (*pipe)->shutdown_send();
        co_return;
    }
    std::uint64_t got = 0;
    for (;;) {
        auto piece = co_await request.body->read(4096);
        if (!piece) {
            const bool too_large = piece.error().message() == body_too_large;
            co_await answer(sink, too_large ? 413 : 400, piece.error().message(), true);
            co_return;
        }
        if (piece->empty()) break;
        if (piece->size() > 4096) std::abort();
        got += piece->size();
    }
    current->body_bytes += got;
    if (request.body->limit < got) std::abort();
    co_await answer(sink, 200, "read " + std::to_string(got), !path.starts_with("/stream"));
}

} // namespace wyvel::proxy

namespace wyvel::fuzz {
namespace {

using asio::local::stream_protocol;

asio::awaitable<void> send(stream_protocol::socket& client, std::string_view sent, std::string_view split) {
    boost::system::error_code ec;
    std::size_t step = 0;
    while (!sent.empty() && !ec) {
        std::size_t n = sent.size();
        if (!split.empty()) n = std::min(n, 1 + static_cast<std::size_t>(static_cast<unsigned char>(split[step++ % split.size()])) * 4);
        co_await asio::async_write(client, asio::buffer(sent.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        sent.remove_prefix(n);
    }
    client.shutdown(stream_protocol::socket::shutdown_send, ec);
}

asio::awaitable<void> receive(stream_protocol::socket& client, std::string& into) {
    char piece[16 * 1024];
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await client.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        into.append(piece, n);
        if (into.size() > 64 * 1024 * 1024) std::abort();  // an answer that never ends
    }
}

asio::awaitable<void> run_server(Serve serve, proxy::PlainStream& stream, const proxy::ConnectionContext& context) {
    boost::beast::flat_buffer buffer;
    co_await serve(stream, buffer, context);
    context.watch->leave();  // as the listener does when a connection ends
    boost::system::error_code ec;
    stream.socket().close(ec);
}

} // namespace

Served serve_bytes(Serve serve, std::string_view sent, std::string_view split) {
    static asio::io_context io;
    Served served;
    proxy::current = &served;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    stream_protocol::socket client(io, stream_protocol(), fds[0]);
    proxy::PlainStream stream(asio::ip::tcp::socket(io, asio::ip::tcp::v4(), fds[1]));

    proxy::ConnectionContext context;
    context.scheme = "http";
    context.peer_address = "127.0.0.1";
    context.limits.first_head = std::chrono::seconds(3);
    context.limits.idle = std::chrono::seconds(3);
    context.limits.body_read = std::chrono::seconds(3);
    context.limits.write = std::chrono::seconds(3);
    context.limits.body_limit = 64 * 1024;
    // Its slot is left unbound: the client ends its side at once, and a watch that cancelled the
    // request then would leave most answers unwritten.
    static const std::atomic<std::size_t> open{1};
    context.watch = std::make_shared<proxy::ClientWatch>(open, 1024);
    proxy::ClientDeadline deadline(stream.socket());
    context.deadline = &deadline;

    // Run until the three are done, not until the loop has no work: the loop's deadline timer
    // stays armed for its next sweep, seconds away, and waiting for it made each input take as long.
    int running = 3;
    auto ended = [&running](std::exception_ptr) { --running; };
    asio::co_spawn(io, run_server(serve, stream, context), ended);
    asio::co_spawn(io, send(client, sent, split), ended);
    asio::co_spawn(io, receive(client, served.answer), ended);
    io.restart();
    while (running > 0) io.run_one();
    proxy::current = nullptr;
    return served;
}

} // namespace wyvel::fuzz
