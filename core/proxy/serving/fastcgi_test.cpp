#include "core/proxy/serving/fastcgi.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/proxy/testing/recorded_answer.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace wyvel::proxy {
namespace {

using testing::RecordedAnswer;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

TEST(CgiHead, StatusLocationAndHeaderLines) {
    struct Case {
        std::string block;
        unsigned status;
        std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {"Status: 404 Not Found\r\nContent-Type: text/plain", 404, {{"Content-Type", "text/plain"}}},
        {"Status: 404 Not Found\nContent-Type: text/plain", 404, {{"Content-Type", "text/plain"}}},
        {"Location: /x", 302, {{"Location", "/x"}}},
        {"Location: /x\nStatus: 301", 301, {{"Location", "/x"}}},
        {"Status: 99\nStatus: nope", 200, {}},
        {"Status: 1000\nStatus: 418 Teapot", 418, {}},
        {"Status: 99\nLocation: /y", 302, {{"Location", "/y"}}},
        {"Status :204", 200, {{"Status", "204"}}},
        {"Bad Name: x\nX-Ok: 1\nX-Ctl: a\x01z\nno colon", 200, {{"X-Ok", "1"}}},
        {"Set-Cookie: a=1\nSet-Cookie: b=2", 200, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
    };
    for (const auto& c : cases) {
        auto head = parse_cgi_head(c.block);
        EXPECT_EQ(head.status, c.status) << c.block;
        EXPECT_EQ(head.headers, c.headers) << c.block;
    }
}

// The PARAMS stream back as names and values; a name sent twice fails the test.
FastcgiParams decoded_params(std::string_view bytes) {
    auto length = [&bytes]() -> std::size_t {
        const auto first = static_cast<unsigned char>(bytes[0]);
        if (first < 128) {
            bytes.remove_prefix(1);
            return first;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        bytes.remove_prefix(4);
        return (static_cast<std::size_t>(b[0] & 0x7f) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    FastcgiParams out;
    while (!bytes.empty()) {
        const auto name_size = length();
        const auto value_size = length();
        std::string name(bytes.substr(0, name_size));
        std::string value(bytes.substr(name_size, value_size));
        bytes.remove_prefix(name_size + value_size);
        EXPECT_TRUE(out.emplace(name, value).second) << "sent twice: " << name;
    }
    return out;
}

TEST(FastcgiParams, FollowTheRequestAndKeepSitesFromOverridingThem) {
    http::fields headers;
    headers.insert("Host", "shop.test:8443");
    headers.insert("Cookie", "a=1");
    headers.insert("Cookie", "b=2");
    headers.insert("Accept", "x");
    headers.insert("Accept", "y");
    headers.insert("x_request_id", "7");
    headers.insert("X-Dup", "1");
    headers.insert("x_dup", "2");
    headers.insert("Proxy", "http://evil");
    headers.insert("Content-Type", "text/\xe9");
    headers.insert("X-Raw", "\xe9");
    const std::map<std::string, std::string> env = {
        {"APP_ENV", "local"}, {"REMOTE_ADDR", "1.2.3.4"}, {"PHPRC", "/x"}, {"HTTP_X", "y"}, {"PATH_INFO", "/env"}};
    FastcgiRequest request;
    request.method = "GET";
    request.script_file = "/s/index.php";
    request.script_name = "/index.php";
    request.request_uri = "/?a";
    request.query = "a";
    request.headers = &headers;
    request.client_addr = "127.0.0.1";
    request.client_port = 5000;
    request.scheme = "http";
    const auto site = site_fastcgi_params("shop", "/s", &env);
    auto p = decoded_params(request_fastcgi_params(site, request));
    EXPECT_EQ(p["SERVER_NAME"], "shop.test");
    EXPECT_EQ(p["HTTP_HOST"], "shop.test:8443");
    EXPECT_EQ(p["SERVER_PORT"], "80");
    EXPECT_EQ(p["REQUEST_SCHEME"], "http");
    EXPECT_FALSE(p.contains("HTTPS"));
    EXPECT_EQ(p["CONTENT_LENGTH"], "0");
    EXPECT_EQ(p["CONTENT_TYPE"], "");
    EXPECT_EQ(p["HTTP_X_RAW"], "\xef\xbf\xbd");
    EXPECT_EQ(p["HTTP_COOKIE"], "a=1; b=2");
    EXPECT_EQ(p["HTTP_ACCEPT"], "x, y");
    EXPECT_EQ(p["HTTP_X_REQUEST_ID"], "7");
    EXPECT_EQ(p["HTTP_X_DUP"], "1, 2");
    EXPECT_FALSE(p.contains("HTTP_PROXY"));
    EXPECT_EQ(p["APP_ENV"], "local");
    EXPECT_EQ(p["REMOTE_ADDR"], "127.0.0.1");
    EXPECT_FALSE(p.contains("PHPRC"));
    EXPECT_FALSE(p.contains("HTTP_X"));
    EXPECT_EQ(p["PATH_INFO"], "/env");  // no path info of the request's own
    EXPECT_EQ(p["SERVER_SOFTWARE"], "Quenlo");
    EXPECT_EQ(p["GATEWAY_INTERFACE"], "CGI/1.1");

    request.scheme = "https";
    request.host = "other.test:1";
    request.path_info = "/api";
    request.xdebug_session = true;
    p = decoded_params(request_fastcgi_params(site, request));
    EXPECT_EQ(p["HTTPS"], "on");
    EXPECT_EQ(p["SERVER_PORT"], "443");
    EXPECT_EQ(p["SERVER_NAME"], "other.test");
    EXPECT_EQ(p["HTTP_HOST"], "other.test:1");
    EXPECT_EQ(p["PATH_INFO"], "/api");
    EXPECT_EQ(p["XDEBUG_SESSION"], "PHPSTORM");
    EXPECT_EQ(p["DOCUMENT_ROOT"], "/s");
    EXPECT_EQ(p["WYVEL_SITE"], "shop");
}

TEST(FastcgiRecords, SplitLargeContentAndPad) {
    const std::string big(70000, 'x');
    const std::string records = fastcgi_stream(5, 1, big);
    // 65535 bytes + 1 padding, then 4465 bytes + 7 padding, each behind an 8-byte header.
    EXPECT_EQ(records.size(), 8 + 65535 + 1 + 8 + 4465 + 7);
    EXPECT_EQ(static_cast<unsigned char>(records[4]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(records[6]), 1);
    EXPECT_TRUE(fastcgi_stream(5, 1, "").empty());
    const std::string long_value(200, 'v');
    const std::string pairs = encode_params({{"A", long_value}});
    EXPECT_EQ(pairs.substr(0, 5), std::string("\x01\x80\x00\x00\xc8", 5));
}

// A FastCGI server that reads the request and answers with `reply`, in writes of `piece` bytes
// (all at once when 0), then closes.
asio::awaitable<void> scripted_server(tcp::acceptor& acceptor, std::string reply, std::size_t piece) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    boost::system::error_code ec;
    std::array<char, 4096> scratch{};
    // Enough of the request to know it came; the reply doesn't wait for all of it.
    co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (piece == 0) piece = reply.size();
    for (std::size_t at = 0; at < reply.size() && !ec; at += piece) {
        const auto part = std::string_view(reply).substr(at, piece);
        co_await asio::async_write(socket, asio::buffer(part.data(), part.size()), asio::redirect_error(asio::use_awaitable, ec));
    }
    socket.close(ec);
}

struct Exchanged {
    RecordedAnswer answer;
    std::optional<std::string> failure;
    std::string stderr_text;
    bool left_busy = false;
};

asio::awaitable<void> run_exchange(std::string reply, std::string body, std::size_t piece, Exchanged* out,
                                   AnswerSink& sink) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
    asio::co_spawn(executor, scripted_server(acceptor, std::move(reply), piece), asio::detached);
    auto source = buffered_body(std::move(body));
    FastcgiParams params{{"REQUEST_METHOD", "POST"}};
    FastcgiNotes notes;
    auto result = co_await proxy_fastcgi(acceptor.local_endpoint(), encode_params(params), *source, false, sink, notes);
    out->stderr_text = notes.stderr_text;
    out->left_busy = notes.left_busy();
    if (!result) out->failure = result.error().text;
}

Exchanged exchange_with(std::string reply, std::string body = "hello", std::size_t piece = 0) {
    Exchanged out;
    out.answer = testing::record([&](AnswerSink& sink) { return run_exchange(reply, body, piece, &out, sink); });
    return out;
}

asio::awaitable<void> run_refused(std::optional<FastcgiFailure>* refused, AnswerSink& sink) {
    auto executor = co_await asio::this_coro::executor;
    tcp::endpoint closed;
    {
        tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
        closed = acceptor.local_endpoint();
    }
    auto source = buffered_body("");
    FastcgiNotes notes;
    FastcgiParams params;
    auto result = co_await proxy_fastcgi(closed, encode_params(params), *source, false, sink, notes);
    if (!result) *refused = result.error();
}

std::string end_record() { return fastcgi_record(3, 1, std::string(8, '\0')); }

TEST(FastcgiExchange, StreamsTheAnswerAndCollectsErrors) {
    auto done = exchange_with(fastcgi_stream(6, 1, "Status: 201\r\nX-A: 1\r\n\r\nbo") + fastcgi_stream(7, 1, "oops\n") +
                              fastcgi_stream(6, 1, "dy") + end_record());
    EXPECT_FALSE(done.failure) << *done.failure;
    EXPECT_EQ(done.answer.status, 201u);
    EXPECT_EQ(done.answer.header("X-A"), "1");
    EXPECT_EQ(done.answer.body, "body");
    EXPECT_TRUE(done.answer.ended);
    EXPECT_EQ(done.stderr_text, "oops\n");
    EXPECT_FALSE(done.left_busy);

    auto bare = exchange_with(fastcgi_stream(6, 1, "just text") + end_record());
    EXPECT_EQ(bare.answer.status, 200u);
    EXPECT_EQ(bare.answer.body, "just text");

    // Records cut anywhere by the network read the same, a large one and a padded one among them.
    const std::string large(70'000, 'z');
    const std::string reply = fastcgi_stream(6, 1, "X-A: 1\r\n\r\nab") + fastcgi_stream(7, 1, "e") +
                              fastcgi_stream(6, 1, large) + fastcgi_stream(6, 1, "c") + end_record();
    for (std::size_t piece : {1, 3, 8, 4096}) {
        auto cut = exchange_with(reply, "", piece);
        EXPECT_FALSE(cut.failure) << piece << ": " << *cut.failure;
        EXPECT_EQ(cut.answer.header("X-A"), "1") << piece;
        EXPECT_EQ(cut.answer.body, "ab" + large + "c") << piece;
        EXPECT_EQ(cut.stderr_text, "e") << piece;
        EXPECT_TRUE(cut.answer.ended) << piece;
    }
}

TEST(FastcgiExchange, BrokenServersFailTheRequestOnly) {
    struct Case {
        std::string name;
        std::string reply;
        std::string says;
    } cases[] = {
        {"early close", fastcgi_stream(6, 1, "Content-Type: text/plain\r\n"), "closed the connection"},
        {"close inside a record", fastcgi_stream(6, 1, "Content-Type: text/plain\r\n\r\nabc").substr(0, 12),
         "closed the connection inside a record"},
        {"wrong version", std::string("\x02\x06\x00\x01\x00\x00\x00\x00", 8), "version 2"},
        {"other request", fastcgi_record(6, 9, "x"), "wasn't sent"},
        {"unknown type", fastcgi_record(42, 1, "x"), "unknown type 42"},
        {"oversized head", fastcgi_stream(6, 1, "X-Big: " + std::string(70 * 1024, 'a')), "larger than 64 KiB"},
    };
    for (const auto& c : cases) {
        auto broken = exchange_with(c.reply);
        ASSERT_TRUE(broken.failure) << c.name;
        // A server that closes with the request unread resets the connection instead.
        const bool reset = broken.failure->find("reset by peer") != std::string::npos;
        EXPECT_TRUE(broken.failure->find(c.says) != std::string::npos || (reset && c.says.find("close") != std::string::npos))
            << c.name << ": " << *broken.failure;
        EXPECT_FALSE(broken.answer.head_sent) << c.name;
    }

    // A closed port is a refused connection, which the proxy may try again.
    std::optional<FastcgiFailure> refused;
    testing::record([&](AnswerSink& sink) { return run_refused(&refused, sink); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->refused) << refused->text;
}

// A server that takes each request and never answers it; it notes when its client went away.
struct SilentServer {
    int connections = 0;
    bool got_request = false;
    bool client_gone = false;
};

asio::awaitable<void> silent_server(tcp::acceptor& acceptor, SilentServer& seen) {
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ++seen.connections;
        std::array<char, 4096> scratch{};
        while (!ec) {
            co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) seen.got_request = true;
        }
        seen.client_gone = true;
    }
}

struct Silent {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    SilentServer seen;
    FastcgiNotes notes;
    RecordedAnswer answer;
    testing::RecordingSink sink{answer};
    std::unique_ptr<BodySource> source = buffered_body("");
    bool finished = false;
    std::optional<FastcgiFailure> failure;

    explicit Silent(FastcgiLimits limits, asio::cancellation_slot slot = {}) {
        asio::co_spawn(io, silent_server(acceptor, seen), asio::detached);
        FastcgiParams params{{"REQUEST_METHOD", "GET"}};
        asio::co_spawn(io, proxy_fastcgi(acceptor.local_endpoint(), encode_params(params), *source, false, sink, notes, limits),
                       asio::bind_cancellation_slot(slot, [this](std::exception_ptr, std::expected<void, FastcgiFailure> r) {
                           finished = true;
                           if (!r) failure = r.error();
                       }));
    }
    // Runs the loop until `done` holds or `limit` passed.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_for(std::chrono::milliseconds(10));
        return done();
    }
    ~Silent() {
        acceptor.close();
        io.run_for(std::chrono::milliseconds(100));
    }
};

TEST(FastcgiExchange, ACancelledOrOverdueRequestLetsGoOfItsServerAndIsNeverSentAgain) {
    {
        asio::cancellation_signal cancel;
        Silent x({}, cancel.slot());
        ASSERT_TRUE(x.run_until([&] { return x.seen.got_request; }, 10s));
        const auto cancelled_at = std::chrono::steady_clock::now();
        cancel.emit(asio::cancellation_type::terminal);
        EXPECT_TRUE(x.run_until([&] { return x.finished && x.seen.client_gone; }, 10s))
            << "a cancelled request kept its PHP connection";
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
        EXPECT_EQ(x.seen.connections, 1);
        EXPECT_TRUE(x.notes.left_busy());
        EXPECT_FALSE(x.answer.head_sent);
    }
    {
        FastcgiLimits limits;
        limits.answer = std::chrono::seconds(1);
        Silent x(limits);
        ASSERT_TRUE(x.run_until([&] { return x.finished; }, 10s)) << "the answer limit didn't hold";
        ASSERT_TRUE(x.failure);
        EXPECT_TRUE(x.failure->timed_out);
        EXPECT_EQ(x.failure->text, "PHP didn't answer within 1 s");
        EXPECT_TRUE(x.run_until([&] { return x.seen.client_gone; }, 5s));
        EXPECT_EQ(x.seen.connections, 1);
        EXPECT_TRUE(x.notes.left_busy());
    }
}

// A FastCGI server that answers "ok" to each request once its input has ended, and keeps the
// connection when the request asks it to; the request after `answers_per_connection` on one
// connection it reads and then closes unanswered, as a php-cgi worker that was just replaced. Like
// PHP, it reads no more input of a kept request than its CONTENT_LENGTH.
struct KeepingServer {
    int accepted = 0;
    std::vector<int> keep_flags;     // per request, as it asked
    std::vector<std::string> input;  // per answered request
    int answers_per_connection = 1000;
    // After its last answer the connection closes at once, as php-cgi's worker does when it is
    // replaced; otherwise the next request is read and the connection closed unanswered, as a
    // worker that died running it.
    bool close_after_last = false;
    bool accept_once = false;  // then the port closes, as a server that ended altogether
    // After its last answer the connection closes once the next request is there, unread, as a
    // worker that ends after its requests just as one more comes.
    bool close_unread = false;
    std::atomic<int> closed = 0;  // connections it has closed
};

// CONTENT_LENGTH among short name-value pairs.
std::size_t content_length_in(std::string_view pairs) {
    while (pairs.size() >= 2) {
        const std::size_t name = static_cast<unsigned char>(pairs[0]), value = static_cast<unsigned char>(pairs[1]);
        if (pairs.size() < 2 + name + value) break;
        if (pairs.substr(2, name) == "CONTENT_LENGTH") return std::stoul(std::string(pairs.substr(2 + name, value)));
        pairs.remove_prefix(2 + name + value);
    }
    return 0;
}

template <class Socket>
asio::awaitable<void> keep_serving(Socket socket, KeepingServer* server) {
    struct Closed {
        Socket& socket;
        KeepingServer* server;
        ~Closed() {
            boost::system::error_code ignored;
            socket.close(ignored);
            ++server->closed;
        }
    } closed{socket, server};
    std::string in;
    std::array<char, 4096> scratch{};
    int answered = 0;
    bool keep = false;
    std::size_t declared = 0;
    bool params_ended = false;
    std::string input;
    for (;;) {
        boost::system::error_code ec;
        const auto n = co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        in.append(scratch.data(), n);
        for (;;) {
            if (in.size() < 8) break;
            const std::size_t length = static_cast<unsigned char>(in[4]) << 8 | static_cast<unsigned char>(in[5]);
            const std::size_t whole = 8 + length + static_cast<unsigned char>(in[6]);
            if (in.size() < whole) break;
            const auto type = static_cast<unsigned char>(in[1]);
            const std::string_view content = std::string_view(in).substr(8, length);
            if (type == 1) {
                keep = in[8 + 2] & 1;
                declared = 0;
                params_ended = false;
                input.clear();
            }
            if (type == 4 && length > 0) declared = content_length_in(content);
            if (type == 4 && length == 0) params_ended = true;
            if (type == 5) input += content;
            // A kept request ends with its parameters and its declared input.
            const bool declared_read = type == 4 ? declared == 0 : type == 5 && input.size() >= declared;
            const bool input_ended = (type == 5 && length == 0) || (keep && params_ended && declared_read);
            in.erase(0, whole);
            if (!input_ended) continue;
            server->keep_flags.push_back(keep);
            if (answered == server->answers_per_connection) co_return;
            // Noted before answering: the client may have its answer, and the test its turn, before
            // this write's completion runs.
            server->input.push_back(input);
            const std::string reply = fastcgi_stream(6, 1, "Content-Type: text/plain\r\n\r\nok") + end_record();
            if (server->close_after_last && answered + 1 == server->answers_per_connection) {
                // Corked, the end of the connection goes in the answer's own segment.
                const int one = 1;
                if constexpr (std::is_same_v<Socket, tcp::socket>)
                    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
                asio::write(socket, asio::buffer(reply), ec);
                co_return;
            }
            co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
            ++answered;
            if (!keep) co_return;
            if (server->close_unread && answered == server->answers_per_connection) {
                co_await socket.async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
        }
    }
}

template <class Acceptor>
asio::awaitable<void> keep_accepting(Acceptor& acceptor, KeepingServer* server) {
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ++server->accepted;
        if (server->accept_once) acceptor.close();
        asio::co_spawn(acceptor.get_executor(), keep_serving(std::move(socket), server), asio::detached);
    }
}

asio::awaitable<void> one_request(FastcgiAddress address, std::string body, int* freed,
                                  std::optional<std::string>* failure, AnswerSink& sink) {
    FastcgiNotes notes;
    notes.server_free = [freed] { ++*freed; };
    const FastcgiParams params{{"CONTENT_LENGTH", std::to_string(body.size())}};
    auto source = buffered_body(std::move(body));
    auto result = co_await proxy_fastcgi(address, encode_params(params), *source, false, sink, notes);
    if (!result) *failure = result.error().refused ? "refused" : result.error().body_started ? "body lost" : "other";
}

// Each body in turn to one server, as one PHP server's requests come one at a time, each on an
// event loop of its own; the server runs on its own thread, on loopback TCP or a Unix socket.
template <class Protocol>
std::vector<std::string> requests_in_turn(KeepingServer& server, std::vector<std::string> bodies, int* freed,
                                          typename Protocol::endpoint at) {
    asio::io_context io;
    typename Protocol::acceptor acceptor(io, at);
    const FastcgiAddress address = acceptor.local_endpoint();
    asio::co_spawn(io, keep_accepting(acceptor, &server), asio::detached);
    std::thread serving([&io] { io.run(); });
    std::vector<std::string> answers;
    for (const auto& body : bodies) {
        std::optional<std::string> failure;
        const int closed_before = server.closed;
        auto answer = testing::record([&](AnswerSink& sink) { return one_request(address, body, freed, &failure, sink); });
        answers.push_back(failure ? "failed: " + *failure : answer.body);
        // A replaced worker's connection is closed before the next request comes, as the
        // server's count of requests sees to; over TCP the close comes with the answer.
        if (server.close_after_last && server.answers_per_connection == 1)
            for (int i = 0; i < 500 && server.closed == closed_before; ++i) std::this_thread::sleep_for(10ms);
    }
    // The last connection stays kept (and its server waiting on it) until the server stops.
    asio::post(io, [&] {
        acceptor.close();
        io.stop();
    });
    serving.join();
    return answers;
}

TEST(FastcgiExchange, ARequestWithoutABodyOrWithASmallOneKeepsItsConnectionForTheServersNextRequest) {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    const std::string large(70 * 1024, 'x');
    struct Case {
        const char* name;
        int answers_per_connection;
        std::vector<std::string> bodies;
        std::vector<int> keep_flags;
        int accepted;
    };
    const Case cases[] = {
        {"kept", 1000, {"", "", ""}, {1, 1, 1}, 1},
        // A replaced worker's connection, seen closed before anything is sent: a new one.
        {"closed after its answer", 1, {"", "", ""}, {1, 1, 1}, 3},
        // A small body goes in the request's one write, and keeps too.
        {"with a small body", 1000, {"", "form", ""}, {1, 1, 1}, 1},
        {"a small body after a close", 1, {"", "form"}, {1, 1}, 2},
        // A large body streams after the request and can't be sent twice: its request closes the
        // kept connection and takes a new one.
        {"with a large body", 1000, {"", large, ""}, {1, 0, 1}, 3},
    };
    wyvel::testing::TempFolder folder;
    const asio::local::stream_protocol::endpoint socket((folder.path() / "php.sock").string());
    for (const auto& c : cases) {
        for (const bool over_unix : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (over_unix ? " over a Unix socket" : " over TCP"));
            std::filesystem::remove(socket.path());
            KeepingServer server;
            server.answers_per_connection = c.answers_per_connection;
            server.close_after_last = c.answers_per_connection < 1000;
            int freed = 0;
            const auto answers = over_unix ? requests_in_turn<asio::local::stream_protocol>(server, c.bodies, &freed, socket)
                                           : requests_in_turn<tcp>(server, c.bodies, &freed, loopback);
            EXPECT_EQ(answers, std::vector<std::string>(c.bodies.size(), "ok"));
            EXPECT_EQ(freed, static_cast<int>(c.bodies.size()));
            EXPECT_EQ(server.keep_flags, c.keep_flags);
            EXPECT_EQ(server.accepted, c.accepted);
            EXPECT_EQ(server.input, c.bodies);
        }
    }
    // A server that read the request on its kept connection and closed it unanswered may have
    // run the script (its worker died running it): the request fails and is never sent again.
    KeepingServer died;
    died.answers_per_connection = 1;
    int died_freed = 0;
    EXPECT_EQ(requests_in_turn<tcp>(died, {"", "", ""}, &died_freed, loopback), (std::vector<std::string>{"ok", "failed: other", "ok"}));
    EXPECT_EQ(died.keep_flags, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(died.accepted, 2);
    // The same with a small body, when the server then refuses a new connection: the request
    // fails as one whose body is gone, never tried again without it.
    KeepingServer ended;
    ended.answers_per_connection = 1;
    ended.accept_once = true;
    int freed = 0;
    EXPECT_EQ(requests_in_turn<tcp>(ended, {"", "form", ""}, &freed, loopback),
              (std::vector<std::string>{"ok", "failed: body lost", "failed: refused"}));
}

// A request the loop that freed its server wrote ahead on the kept connection: it is only read,
// on the connection it went out on. One whose connection was found closed goes on a new one.
TEST(FastcgiExchange, ARequestSentAheadOnTheKeptConnectionIsReadThereOrSentAgainWhenItHadClosed) {
    struct Case {
        const char* name;
        bool closes;  // the worker was replaced after the first answer
        bool unread;  // it ended as the request came, leaving it unread
        bool sent;
        int accepted;
    };
    const Case cases[] = {
        {"kept", false, false, true, 1},
        {"closed after its answer", true, false, false, 2},
        {"ended with it unread", false, true, true, 2},
    };
    wyvel::testing::TempFolder folder;
    const asio::local::stream_protocol::endpoint socket_path((folder.path() / "php.sock").string());
    for (const auto& c : cases) {
        for (const auto& [over_unix, read_ahead] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(std::string(c.name) + (over_unix ? " over a Unix socket" : " over TCP") +
                         (read_ahead ? ", its answer's start read ahead" : ""));
            std::filesystem::remove(socket_path.path());
            KeepingServer server;
            server.answers_per_connection = c.closes || c.unread ? 1 : 1000;
            server.close_after_last = c.closes;
            server.close_unread = c.unread;
            asio::io_context serving_io;
            std::optional<tcp::acceptor> tcp_acceptor;
            std::optional<asio::local::stream_protocol::acceptor> unix_acceptor;
            FastcgiAddress address;
            if (over_unix) {
                unix_acceptor.emplace(serving_io, socket_path);
                address = unix_acceptor->local_endpoint();
                asio::co_spawn(serving_io, keep_accepting(*unix_acceptor, &server), asio::detached);
            } else {
                tcp_acceptor.emplace(serving_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
                address = tcp_acceptor->local_endpoint();
                asio::co_spawn(serving_io, keep_accepting(*tcp_acceptor, &server), asio::detached);
            }
            std::thread serving([&serving_io] { serving_io.run(); });
            auto ahead = std::make_shared<FastcgiAhead>();
            ahead->opening = fastcgi_opening(encode_params({{"CONTENT_LENGTH", "0"}}), true);
            bool sent = false;
            bool answer_in = false;
            std::function<void(bool whole)> ready;
            std::function<void()> stop;
            bool whole = false;
            if (read_ahead) ready = [&answer_in, &whole](bool all) { answer_in = true; whole = all; };
            FastcgiNotes notes;
            std::optional<std::string> first_failure, failure;
            // Both on one loop, as the kept connection stays registered with the loop it was used on.
            auto answer = testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
                RecordedAnswer first;
                testing::RecordingSink first_sink(first);
                int freed = 0;
                co_await one_request(address, "", &freed, &first_failure, first_sink);
                asio::steady_timer pause(co_await asio::this_coro::executor);
                for (int i = 0; i < 500 && c.closes && server.closed == 0; ++i) {
                    pause.expires_after(10ms);
                    co_await pause.async_wait(asio::use_awaitable);
                }
                sent = send_fastcgi_ahead(address, ahead, co_await asio::this_coro::executor, ready, stop);
                // Taken only by a request that went out: the answer's start comes before the exchange.
                const bool taken = read_ahead && !ready;
                EXPECT_EQ(taken, read_ahead && sent);
                for (int i = 0; i < 500 && taken && !answer_in; ++i) {
                    pause.expires_after(10ms);
                    co_await pause.async_wait(asio::use_awaitable);
                }
                EXPECT_EQ(ahead->answer_read, read_ahead && sent);
                // A short answer comes whole in that read, and its connection is kept again then.
                EXPECT_EQ(whole, ahead->answer_read && !c.unread);
                EXPECT_EQ(ahead->server_freed, whole);
                auto body = buffered_body("");
                auto result = co_await proxy_fastcgi(address, "", *body, false, sink, notes, {}, ahead.get());
                if (!result) failure = result.error().text;
            });
            asio::post(serving_io, [&] {
                if (tcp_acceptor) tcp_acceptor->close();
                if (unix_acceptor) unix_acceptor->close();
                serving_io.stop();
            });
            serving.join();
            EXPECT_FALSE(first_failure);
            EXPECT_FALSE(failure) << *failure;
            EXPECT_EQ(sent, c.sent);
            EXPECT_EQ(notes.worker_replaced, c.closes || c.unread);
            EXPECT_TRUE(notes.request_sent && notes.answer_ended);
            EXPECT_EQ(answer.body, "ok");
            EXPECT_EQ(server.accepted, c.accepted);
            EXPECT_EQ(server.keep_flags, (std::vector<int>{1, 1}));
        }
    }
    // Nothing kept: nothing goes ahead, and nothing is noted against the server.
    auto none = std::make_shared<FastcgiAhead>();
    none->opening = "x";
    const asio::local::stream_protocol::endpoint unused((folder.path() / "none.sock").string());
    std::function<void(bool whole)> ready = [](bool) {};
    std::function<void()> stop;
    asio::io_context idle;
    EXPECT_FALSE(send_fastcgi_ahead(FastcgiAddress(unused), none, idle.get_executor(), ready, stop));
    EXPECT_TRUE(ready);
    EXPECT_FALSE(none->worker_replaced);
}

} // namespace
} // namespace wyvel::proxy
