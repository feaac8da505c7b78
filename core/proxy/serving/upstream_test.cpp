#include "core/proxy/serving/upstream.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/proxy/in_process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using testing::Strand;

// A site's server on a loopback port: each connection is served by `serve`.
struct TestServer {
    tcp::acceptor acceptor;
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

template <class Serve>
asio::awaitable<void> accept_loop(tcp::acceptor* acceptor, Serve serve) {
    while (true) {
        auto [error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        asio::co_spawn(acceptor->get_executor(), serve(std::move(socket)), asio::detached);
    }
}

template <class Serve>
std::unique_ptr<TestServer> start_server(Strand strand, tcp::endpoint where, Serve serve) {
    auto server = std::make_unique<TestServer>(TestServer{tcp::acceptor(strand)});
    server->acceptor.open(where.protocol());
    if (where.address().is_v6()) server->acceptor.set_option(asio::ip::v6_only(true));
    server->acceptor.bind(where);
    server->acceptor.listen();
    asio::co_spawn(strand, accept_loop(&server->acceptor, std::move(serve)), asio::detached);
    return server;
}

struct Seen {
    std::string target;
    std::string body;
    bool chunked = false;
    std::string custom;
};

// Answers with the request it saw, and a chunked body of `answer_size` bytes.
asio::awaitable<void> echo_request(tcp::socket socket, Seen* seen, std::size_t answer_size) {
    {
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
        const auto& request = parser.get();
        seen->target = request.target();
        seen->body = request.body();
        seen->chunked = request.chunked();
        seen->custom = request["x-custom"];
        http::response<http::string_body> answer(http::status::ok, 11);
        answer.chunked(true);
        answer.set("x-answer", "yes");
        answer.body() = std::string(answer_size, 'b');
        co_await http::async_write(socket, answer, asio::use_awaitable);
    }
}

auto echo_server(Seen* seen, std::size_t answer_size) {
    return [seen, answer_size](tcp::socket socket) { return echo_request(std::move(socket), seen, answer_size); };
}

// A body of unknown length, handed out piece by piece.
class Pieces final : public BodySource {
public:
    Pieces(std::size_t total) : left_(total) {}
    asio::awaitable<Result<std::string_view>> read(std::size_t max) override {
        auto n = std::min({max, left_, piece_.size()});
        left_ -= n;
        co_return std::string_view(piece_.data(), n);
    }
    std::optional<std::uint64_t> declared_length() const override { return std::nullopt; }

private:
    std::size_t left_;
    std::string piece_ = std::string(10000, 'a');
};

ProxyRequest request_to(std::string target, std::unique_ptr<BodySource> body) {
    ProxyRequest request;
    request.head.method = http::verb::post;
    request.head.target = std::move(target);
    request.head.headers.set(http::field::host, "shop.test");
    request.head.headers.set("x-custom", "kept");
    request.body = std::move(body);
    return request;
}

asio::awaitable<Status> streaming_body(Strand strand, Seen* seen, CollectingSink* sink,
                                       std::expected<void, UpstreamFailure>* result) {
    auto server = start_server(strand, {asio::ip::address_v4::loopback(), 0}, echo_server(seen, 3'000'000));
    auto request = request_to("http://shop.test/a/b?x=1", std::make_unique<Pieces>(1'000'000));
    *result = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, *sink);
    co_return Status{};
}

TEST(Upstream, BodiesStreamBothWaysAndTheTargetLosesItsHost) {
    Runtime rt(2);
    Seen seen;
    CollectingSink sink(10);
    std::expected<void, UpstreamFailure> result;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return streaming_body(s, &seen, &sink, &result); }));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(seen.target, "/a/b?x=1");
    EXPECT_TRUE(seen.chunked);
    EXPECT_EQ(seen.body.size(), 1'000'000u);
    EXPECT_EQ(seen.custom, "kept");
    auto answer = sink.take();
    EXPECT_TRUE(sink.ended());
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.size, 3'000'000u);
    EXPECT_EQ(answer.body, "bbbbbbbbbb");
    for (const auto& [name, value] : answer.headers) EXPECT_NE(name, "transfer-encoding");
}

// More than the sockets between the two hold: the request goes out partly at once and the rest
// once the server reads (it runs on the same strand, so it reads only once the proxy waits).
asio::awaitable<Status> larger_than_the_socket(Strand strand, Seen* seen, std::size_t size) {
    auto server = start_server(strand, {asio::ip::address_v4::loopback(), 0}, echo_server(seen, 1));
    CollectingSink sink(10);
    auto request = request_to("/big", buffered_body(std::string(size, 'z')));
    auto forwarded = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, sink);
    EXPECT_TRUE(forwarded) << (forwarded ? "" : forwarded.error().text);
    EXPECT_TRUE(sink.ended());
    co_return Status{};
}

struct TargetCase {
    std::string target;
    std::string sent;  // empty: refused before anything is sent
};

asio::awaitable<Status> forward_targets(Strand strand, const std::vector<TargetCase>* cases,
                                        std::vector<std::string>* seen, std::vector<std::string>* failures) {
    for (const auto& c : *cases) {
        Seen one;
        auto server = start_server(strand, {asio::ip::address_v4::loopback(), 0}, echo_server(&one, 10));
        auto request = request_to(c.target, buffered_body(""));
        CollectingSink sink(10);
        auto forwarded = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, sink);
        seen->push_back(one.target);
        failures->push_back(forwarded ? std::string() : forwarded.error().text);
    }
    co_return Status{};
}

TEST(Upstream, ATargetGoesAsItCameOrIsRefusedWhenItIsNoPathAndQuery) {
    const std::vector<TargetCase> cases = {
        {"/assets/app.js?v=3&x=a:b@c;d,e!f$g'h(i)j*k+l=m~n", "/assets/app.js?v=3&x=a:b@c;d,e!f$g'h(i)j*k+l=m~n"},
        {"/next?to=/a?b", "/next?to=/a?b"},
        {"/caf%C3%A9?q=%20", "/caf%C3%A9?q=%20"},
        {"http://shop.test/p?q=1", "/p?q=1"},
        {"/bad%zz", ""},
        {"/a b", ""},
        {"/page#top", ""},
        {"/caf\xc3\xa9", ""},
    };
    Runtime rt(2);
    std::vector<std::string> seen, failures;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return forward_targets(s, &cases, &seen, &failures); }));
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(seen[i], cases[i].sent);
        if (cases[i].sent.empty()) {
            EXPECT_NE(failures[i].find("invalid request target"), std::string::npos) << failures[i];
        } else {
            EXPECT_EQ(failures[i], "");
        }
    }
}

TEST(Upstream, ARequestBodyLargerThanTheSocketHoldsIsSentWhole) {
    Runtime rt(2);
    Seen seen;
    constexpr std::size_t size = 24 << 20;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return larger_than_the_socket(s, &seen, size); }));
    EXPECT_FALSE(seen.chunked);
    EXPECT_EQ(seen.body.size(), size);
    EXPECT_EQ(seen.body.find_first_not_of('z'), std::string::npos);
}

asio::awaitable<Status> known_and_empty(Strand strand, Seen* with_length, Seen* empty) {
    auto a = start_server(strand, {asio::ip::address_v4::loopback(), 0}, echo_server(with_length, 1));
    auto b = start_server(strand, {asio::ip::address_v4::loopback(), 0}, echo_server(empty, 1));
    CollectingSink sink(10);
    auto request = request_to("/x", buffered_body("hello"));
    co_await proxy_http_upstream(request, LoopbackPort{a->port()}, sink);
    auto bare = request_to("/y", std::make_unique<Pieces>(0));
    co_await proxy_http_upstream(bare, LoopbackPort{b->port()}, sink);
    co_return Status{};
}

TEST(Upstream, AKnownLengthIsSentAsSuchAndAnEmptyBodyWithout) {
    Runtime rt(2);
    Seen with_length, empty;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return known_and_empty(s, &with_length, &empty); }));
    EXPECT_EQ(with_length.body, "hello");
    EXPECT_FALSE(with_length.chunked);
    EXPECT_EQ(empty.target, "/y");
    EXPECT_FALSE(empty.chunked);
}

asio::awaitable<Status> ipv6_only(Strand strand, Seen* seen, std::vector<bool>* ok) {
    auto server = start_server(strand, {asio::ip::address_v6::loopback(), 0}, echo_server(seen, 1));
    for (int i = 0; i < 2; ++i) {
        CollectingSink sink(10);
        auto request = request_to("/", buffered_body(""));
        auto forwarded = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, sink);
        ok->push_back(forwarded.has_value() && sink.ended());
    }
    co_return Status{};
}

TEST(Upstream, AServerOnlyOnIpv6IsFoundByTheRace) {
    Runtime rt(2);
    Seen seen;
    std::vector<bool> ok;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return ipv6_only(s, &seen, &ok); }));
    EXPECT_EQ(ok, (std::vector<bool>{true, true}));
}

asio::awaitable<Status> refusals(Strand strand, std::uint16_t* port, std::expected<void, UpstreamFailure>* refused,
                                 std::expected<void, UpstreamFailure>* unix_socket) {
    {
        tcp::acceptor probe(strand, {asio::ip::address_v4::loopback(), 0});
        *port = probe.local_endpoint().port();
    }
    CollectingSink sink(10);
    auto request = request_to("/", buffered_body(""));
    *refused = co_await proxy_http_upstream(request, LoopbackPort{*port}, sink);
    // Built first: g++ 12 corrupts a temporary converted into a variant coroutine parameter.
    UpstreamAddress socket_path = UnixSocket{"/run/app.sock"};
    *unix_socket = co_await proxy_http_upstream(request, socket_path, sink);
    co_return Status{};
}

TEST(Upstream, NothingListeningNamesThePortAndUnixSocketsAreRefused) {
    Runtime rt(2);
    std::expected<void, UpstreamFailure> refused, unix_socket;
    std::uint16_t port = 0;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return refusals(s, &port, &refused, &unix_socket); }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().refused_port, port);
    EXPECT_EQ(refused.error().text, nothing_answers_text(port));
    EXPECT_EQ(nothing_answers_text(3000), "nothing answers on 127.0.0.1:3000 or [::1]:3000");
    ASSERT_FALSE(unix_socket);
    EXPECT_EQ(unix_socket.error().text, "unix sockets aren't supported here: /run/app.sock");
}

asio::awaitable<void> answer_partly(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    std::string_view partial = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..";
    co_await asio::async_write(socket, asio::buffer(partial), asio::use_awaitable);
}

asio::awaitable<Status> cut_short(Strand strand, CollectingSink* sink) {
    auto server = start_server(strand, {asio::ip::address_v4::loopback(), 0},
                               [](tcp::socket socket) { return answer_partly(std::move(socket)); });
    auto request = request_to("/", buffered_body(""));
    co_await proxy_http_upstream(request, LoopbackPort{server->port()}, *sink);
    co_return Status{};
}

TEST(Upstream, AnAnswerCutShortAbortsTheClientsAnswer) {
    Runtime rt(2);
    CollectingSink sink(100);
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return cut_short(s, &sink); }));
    EXPECT_TRUE(sink.head_sent());
    EXPECT_FALSE(sink.ended());
    EXPECT_EQ(sink.take().body, "only ten..");
}

// The client's connection, handed over after the 101: one end of a loopback pair.
class PairUpgrade final : public Upgrade {
public:
    explicit PairUpgrade(tcp::socket socket) : socket_(std::move(socket)) {}
    Result<std::unique_ptr<ByteStream>> take() override { return tcp_byte_stream(std::move(socket_)); }

private:
    tcp::socket socket_;
};

// Answers 101, then echoes until the client ends its side, then ends its own.
asio::awaitable<void> switch_and_echo(tcp::socket socket, bool* saw_end) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    std::string_view head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: echo\r\nConnection: Upgrade\r\n\r\nhi|";
    co_await asio::async_write(socket, asio::buffer(head), asio::use_awaitable);
    std::array<char, 64> bytes;
    while (true) {
        auto [error, n] = co_await socket.async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (error) break;
        co_await asio::async_write(socket, asio::buffer(bytes.data(), n), asio::use_awaitable);
    }
    *saw_end = true;
    socket.shutdown(tcp::socket::shutdown_send);
}

asio::awaitable<void> forward_upgrade(ProxyRequest* request, std::uint16_t port, CollectingSink* sink, bool* ok) {
    auto forwarded = co_await proxy_http_upstream(*request, LoopbackPort{port}, *sink);
    *ok = forwarded.has_value();
}

asio::awaitable<void> browse(tcp::socket* browser, std::string* echoed) {
    for (std::string_view message : {"one|", "two|", "three|"}) {
        co_await asio::async_write(*browser, asio::buffer(message), asio::use_awaitable);
    }
    browser->shutdown(tcp::socket::shutdown_send);
    std::array<char, 256> bytes;
    while (true) {
        auto [error, n] = co_await browser->async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (error) break;
        echoed->append(bytes.data(), n);
    }
}

asio::awaitable<Status> upgrade_pipe(Strand strand, std::string* echoed, bool* saw_end, unsigned* status) {
    using namespace asio::experimental::awaitable_operators;
    auto server = start_server(strand, {asio::ip::address_v4::loopback(), 0},
                               [saw_end](tcp::socket socket) { return switch_and_echo(std::move(socket), saw_end); });
    tcp::acceptor pair(strand, {asio::ip::address_v4::loopback(), 0});
    tcp::socket browser(strand);
    co_await browser.async_connect(pair.local_endpoint(), asio::use_awaitable);
    auto proxy_side = co_await pair.async_accept(asio::use_awaitable);

    CollectingSink sink(100);
    auto request = request_to("/socket", buffered_body(""));
    request.head.method = http::verb::get;
    request.head.headers.set(http::field::upgrade, "echo");
    request.head.headers.set(http::field::connection, "upgrade");
    request.upgrade = std::make_shared<PairUpgrade>(std::move(proxy_side));
    bool ok = false;
    // The pipe runs inside the forwarding, so the browser talks meanwhile.
    co_await (forward_upgrade(&request, server->port(), &sink, &ok) && browse(&browser, echoed));
    if (!ok) co_return fail("the upgrade wasn't forwarded");
    *status = sink.take().status;
    co_return Status{};
}

TEST(Upstream, AnUpgradeBecomesAPipeThatKeepsOrderAndHalfCloses) {
    Runtime rt(2);
    std::string echoed;
    bool server_saw_end = false;
    unsigned status = 0;
    ASSERT_TRUE(testing::on_strand(rt, [&](Strand s) { return upgrade_pipe(s, &echoed, &server_saw_end, &status); }));
    EXPECT_EQ(status, 101u);
    EXPECT_EQ(echoed, "hi|one|two|three|");
    EXPECT_TRUE(server_saw_end);
}

// A site's server that answers every request on a connection with "ok", keeping it open, until
// it has answered `answers_per_connection`; the next request on that connection it reads and
// then closes without an answer, as a server that closed an idle connection just as the request
// arrived would be seen.
struct KeepingServer {
    tcp::acceptor acceptor;
    int accepted = 0;
    int requests_seen = 0;
    int answers_per_connection = 1000;
    // Closes each connection right after its answer, as a server does once its idle limit passed.
    bool close_after_answer = false;
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

asio::awaitable<void> keep_serving(tcp::socket socket, KeepingServer* server) {
    beast::flat_buffer buffer;
    for (int answered = 0;; ++answered) {
        http::request<http::string_body> request;
        auto [error, n] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        ++server->requests_seen;
        if (answered == server->answers_per_connection) co_return;
        http::response<http::string_body> answer(http::status::ok, 11);
        answer.body() = "ok";
        answer.prepare_payload();
        if (server->close_after_answer) {
            // In one step, so the close is there before the proxy's next request.
            boost::system::error_code ignored;
            http::write(socket, answer, ignored);
            co_return;
        }
        co_await http::async_write(socket, answer, asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> keep_accepting(KeepingServer* server) {
    while (true) {
        auto [error, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        ++server->accepted;
        asio::co_spawn(server->acceptor.get_executor(), keep_serving(std::move(socket), server), asio::detached);
    }
}

struct Forwarded {
    bool ok = false;
    unsigned status = 0;
    std::string body;
};

// Each request in turn through the proxy's forwarding on one event loop, as a listener's
// connection loop runs them.
std::vector<Forwarded> forward_in_turn(KeepingServer& server, std::vector<http::verb> methods) {
    return testing::run([](KeepingServer* server, std::vector<http::verb> methods) -> asio::awaitable<std::vector<Forwarded>> {
        server->acceptor = tcp::acceptor(co_await asio::this_coro::executor, {asio::ip::address_v4::loopback(), 0});
        asio::co_spawn(server->acceptor.get_executor(), keep_accepting(server), asio::detached);
        std::vector<Forwarded> out;
        for (auto method : methods) {
            CollectingSink sink(100);
            auto request = request_to("/", method == http::verb::post ? buffered_body("form") : buffered_body(""));
            request.head.method = method;
            auto forwarded = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, sink);
            auto answer = sink.take();
            out.push_back({forwarded.has_value() && sink.ended(), answer.status, answer.body});
        }
        server->acceptor.close();
        co_return out;
    }(&server, std::move(methods)));
}

TEST(Upstream, ConnectionsAreKeptForTheNextRequestAndOneClosedUnansweredIsTriedAgainOnlyWhenSafe) {
    const std::vector<http::verb> gets = {http::verb::get, http::verb::get, http::verb::get};
    struct Case {
        const char* name;
        int answers_per_connection;
        bool close_after_answer;
        std::vector<http::verb> methods;
        std::vector<bool> ok;
        int accepted;
        int requests_seen;
    };
    const Case cases[] = {
        {"kept", 1000, false, gets, {true, true, true}, 1, 3},
        // Each kept connection closes on its second request: a GET goes again on a new one.
        {"closed unanswered, sent again", 1, false, gets, {true, true, true}, 3, 5},
        // A POST might have done its work: its failure is the client's answer.
        {"closed unanswered, not sent again", 1, false, {http::verb::get, http::verb::post}, {true, false}, 1, 2},
        // Closed while idle: a GET finds out by sending and goes again, a POST is never sent on it.
        {"closed idle, GET", 1000, true, gets, {true, true, true}, 3, 3},
        {"closed idle, POST", 1000, true, {http::verb::post, http::verb::post, http::verb::post}, {true, true, true}, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context unused;
        KeepingServer server{tcp::acceptor(unused)};
        server.answers_per_connection = c.answers_per_connection;
        server.close_after_answer = c.close_after_answer;
        const auto forwarded = forward_in_turn(server, c.methods);
        ASSERT_EQ(forwarded.size(), c.ok.size());
        for (std::size_t i = 0; i < forwarded.size(); ++i) {
            EXPECT_EQ(forwarded[i].ok, c.ok[i]) << "request " << i;
            if (c.ok[i]) {
                EXPECT_EQ(forwarded[i].body, "ok");
            }
        }
        EXPECT_EQ(server.accepted, c.accepted);
        EXPECT_EQ(server.requests_seen, c.requests_seen);
    }
}


// A site's server that answers each request on a connection with the same bytes, written in the
// pieces given, and then closes the connection or waits for the next request.
struct ScriptedServer {
    tcp::acceptor acceptor;
    std::vector<std::string> pieces;
    bool close_after = false;
    int accepted = 0;
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

asio::awaitable<void> serve_script(tcp::socket socket, ScriptedServer* server) {
    beast::flat_buffer buffer;
    while (true) {
        http::request<http::string_body> request;
        auto [error, n] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        for (const auto& piece : server->pieces) {
            auto [written, size] = co_await asio::async_write(socket, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
            if (written) co_return;
        }
        if (server->close_after) {
            socket.shutdown(tcp::socket::shutdown_send);
            // Read to the end, so the close is an orderly one and not a reset.
            std::array<char, 512> rest;
            while (!std::get<0>(co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable)))) {
            }
            co_return;
        }
    }
}

asio::awaitable<void> accept_script(ScriptedServer* server) {
    while (true) {
        auto [error, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        ++server->accepted;
        asio::co_spawn(server->acceptor.get_executor(), serve_script(std::move(socket), server), asio::detached);
    }
}

struct Answered {
    bool ok = false;
    bool head_sent = false;
    bool ended = false;
    unsigned status = 0;
    std::string body;
};

// Two requests in turn to each server, on one event loop as a listener's connection loop runs them.
std::vector<std::vector<Answered>> ask_twice(std::vector<ScriptedServer*> servers, std::vector<http::verb> methods) {
    return testing::run([](std::vector<ScriptedServer*> servers,
                           std::vector<http::verb> methods) -> asio::awaitable<std::vector<std::vector<Answered>>> {
        std::vector<std::vector<Answered>> out;
        for (std::size_t at = 0; at < servers.size(); ++at) {
            auto* server = servers[at];
            server->acceptor = tcp::acceptor(co_await asio::this_coro::executor, {asio::ip::address_v4::loopback(), 0});
            asio::co_spawn(server->acceptor.get_executor(), accept_script(server), asio::detached);
            auto& answers = out.emplace_back();
            for (int i = 0; i < 2; ++i) {
                CollectingSink sink(1 << 20);
                auto request = request_to("/", buffered_body(""));
                request.head.method = methods[at];
                auto forwarded = co_await proxy_http_upstream(request, LoopbackPort{server->port()}, sink);
                auto answer = sink.take();
                answers.push_back({forwarded.has_value(), sink.head_sent(), sink.ended(), answer.status, answer.body});
            }
            server->acceptor.close();
        }
        co_return out;
    }(std::move(servers), std::move(methods)));
}

TEST(Upstream, EachFramingOfAnAnswerReachesTheClientWholeAndOnlyACleanEndKeepsTheConnection) {
    const std::string large(300'000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool close_after = false;
        http::verb method = http::verb::get;
        std::string body;
        bool ended = true;
        int accepted = 1;  // for two requests: 1 when the first answer's connection served the second
    };
    const Case cases[] = {
        {"length, head and body apart", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "he", "llo"}, false, http::verb::get, "hello"},
        {"length, large body", {"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + large}, false, http::verb::get, large},
        {"chunked, with extensions and trailers",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n", "2\r\nde\r\n0\r\nX-Sum: 1\r\n\r\n"},
         false, http::verb::get, "abcde"},
        {"chunked, large body",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n493e0\r\n" + large + "\r\n0\r\n\r\n"}, false,
         http::verb::get, large},
        {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, false,
         http::verb::get, "ok"},
        {"head request, length without body", {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"}, false, http::verb::head, ""},
        {"no length: to the close", {"HTTP/1.1 200 OK\r\n\r\nuntil ", "the end"}, true, http::verb::get, "until the end", true, 2},
        {"bytes after the answer", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokjunk"}, false, http::verb::get, "ok", true, 2},
        {"closed with a connection header", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, true,
         http::verb::get, "ok", true, 2},
        // The server dies mid-answer: the client's answer is left unfinished, so it is aborted.
        {"length cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}, true, http::verb::get, "half", false, 2},
        {"chunked cut short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhalf"}, true, http::verb::get, "half",
         false, 2},
    };
    asio::io_context unused;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    std::vector<ScriptedServer*> each;
    std::vector<http::verb> methods;
    for (const auto& c : cases) {
        servers.push_back(std::make_unique<ScriptedServer>(ScriptedServer{tcp::acceptor(unused), c.pieces, c.close_after}));
        each.push_back(servers.back().get());
        methods.push_back(c.method);
    }
    const auto answered = ask_twice(each, methods);
    ASSERT_EQ(answered.size(), std::size(cases));
    for (std::size_t at = 0; at < std::size(cases); ++at) {
        const auto& c = cases[at];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(answered[at].size(), 2u);
        for (const auto& answer : answered[at]) {
            EXPECT_TRUE(answer.head_sent);
            EXPECT_EQ(answer.status, 200u);
            EXPECT_EQ(answer.ended, c.ended);
            EXPECT_EQ(answer.ok, c.ended);
            EXPECT_EQ(answer.body.size(), c.body.size());
            EXPECT_TRUE(answer.body == c.body);
        }
        EXPECT_EQ(servers[at]->accepted, c.accepted);
    }
}

} // namespace
} // namespace wyvel::proxy
