// Answers a FastCGI request with each input as PHP's bytes (in pieces of varied sizes), and checks
// what reaches the client's side: one head before any body, body bytes only from the input, an
// end at most once, and a failure that leaves the answer unfinished. Both a GET and a HEAD.

#include "core/proxy/serving/fastcgi.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace wyvel;
using namespace wyvel::proxy;
using tcp = asio::ip::tcp;

void check(bool ok) {
    if (!ok) std::abort();
}

class NoBody final : public BodySource {
public:
    asio::awaitable<Result<std::string_view>> read(std::size_t) override { co_return std::string_view(); }
    std::optional<std::uint64_t> declared_length() const override { return 0; }
};

class CheckingSink final : public AnswerSink {
public:
    std::uint64_t body = 0;

    asio::awaitable<Status> head(AnswerHead head) override {
        check(!head_sent_ && !ended_);
        check(head.status >= 100 && head.status <= 999);
        head_sent_ = true;
        co_return Status{};
    }
    asio::awaitable<Status> write(std::string_view piece) override {
        check(head_sent_ && !ended_);
        body += piece.size();
        co_return Status{};
    }
    asio::awaitable<Status> end() override {
        check(head_sent_ && !ended_);
        ended_ = true;
        co_return Status{};
    }
};

// PHP's side: takes the request's records up to their end, sends `answer`, ends.
asio::awaitable<void> php_side(tcp::acceptor& acceptor, std::string_view answer) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) std::abort();
    std::string request;
    char piece[4096];
    for (;;) {
        const std::size_t n = co_await socket.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        request.append(piece, n);
        if (request.ends_with(std::string_view("\x01\x05\x00\x01\x00\x00\x00\x00", 8))) break;
        // A request that keeps its connection and has no body ends with its parameters.
        if (request.size() > 10 && (request[10] & 1) && request.ends_with(std::string_view("\x01\x04\x00\x01\x00\x00\x00\x00", 8))) break;
    }
    std::size_t step = 0;
    while (!answer.empty() && !ec) {
        const std::size_t n = std::min<std::size_t>(answer.size(), 1 + static_cast<unsigned char>(answer[step++ % answer.size()]) * 8);
        co_await asio::async_write(socket, asio::buffer(answer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        answer.remove_prefix(n);
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Until the client lets go, so its reads see the end rather than a reset; a client that keeps
    // the connection for another request never does.
    const bool keeps = request.size() > 10 && (request[10] & 1);
    while (!ec && !keeps) co_await socket.async_read_some(asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> client_side(tcp::endpoint at, bool head_only, std::size_t size) {
    NoBody body;
    CheckingSink sink;
    FastcgiNotes notes;
    FastcgiLimits limits;
    limits.idle = std::chrono::seconds(3);
    limits.connect = std::chrono::seconds(3);
    FastcgiParams params{{"REQUEST_METHOD", head_only ? "HEAD" : "GET"}, {"SCRIPT_FILENAME", "/srv/index.php"}};
    auto outcome = co_await proxy_fastcgi(at, encode_params(params), body, head_only, sink, notes, limits);
    check(sink.body <= size);
    check(notes.stderr_text.size() <= limits.max_stderr);
    if (head_only) check(sink.body == 0);
    if (outcome) check(sink.ended());
    else check(!sink.ended() && !outcome.error().text.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    static tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    for (bool head_only : {false, true}) {
        asio::co_spawn(io, php_side(acceptor, answer), asio::detached);
        asio::co_spawn(io, client_side(acceptor.local_endpoint(), head_only, size), asio::detached);
        io.restart();
        io.run();
    }
    return 0;
}
