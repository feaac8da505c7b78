#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace wyvel::e2e {
namespace {

// A connection to 127.0.0.1:port, connected without waiting; -1 when no socket could be had.
int connect_to(std::uint16_t port, bool wait = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` and reads until the peer closes or is quiet for `quiet`: everything it answered.
std::string talk(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds quiet = 3s) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    std::string answer;
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char chunk[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
            const auto got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// Sends `request` on `fd` and waits up to `limit` for one whole answer (its head and the body its
// Content-Length gives); what came, empty when nothing did in time.
std::string ask(int fd, const std::string& request, std::chrono::milliseconds limit = 5s) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {};
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
        if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = got.substr(0, end);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            const auto at = head.find("\r\ncontent-length:");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
            if (got.size() >= end + 4 + length) return got;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return got.empty() ? got : got + " (cut short)";
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

int answers_in(const std::string& text) {
    int n = 0;
    for (auto at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
}

std::string agent_token(TestDaemon& d) {
    std::ifstream in(d.home() / "generated" / "php" / "wyvel-prepend.php");
    std::stringstream text;
    text << in.rdbuf();
    const auto all = text.str();
    const auto at = all.find("TOKEN = '");
    return at == std::string::npos ? std::string() : all.substr(at + 9, all.find('\'', at + 9) - at - 9);
}

// A site server started by the first visit takes the collectors' ports with it, so both are
// known before the proxy listens.
TEST(SideListeners, TheCollectorsPortsAreTakenBeforeTheProxyListens) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening"));
    const auto out = d.process().out();
    const auto taken = out.find("collectors' ports taken dumps=" + std::to_string(d.dumps_port()) + " otlp=");
    ASSERT_NE(taken, std::string::npos) << out;
    const auto proxy = out.find("share listener ready");
    ASSERT_NE(proxy, std::string::npos) << out;
    EXPECT_LT(taken, proxy) << out;
}

TEST(SideListeners, EachFailsAloneAndTheDaemonServesOn) {
    HeldPort dumps, otlp, endpoint;
    ASSERT_TRUE(dumps.port() && otlp.port() && endpoint.port());
    const auto text = [](const HeldPort& held) { return std::optional<std::string>(std::to_string(held.port())); };
    TestDaemon d({.env = {{"WYVEL_DUMPS_PORT", text(dumps)},
                          {"WYVEL_OTLP_PORT", text(otlp)},
                          {"WYVEL_ENDPOINT_PORT", text(endpoint)}},
                  .config = "[ai]\nendpoint = true\n"});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("the model endpoint didn't start"));
    // The model endpoint starts with its subsystem, before the other two.
    ASSERT_TRUE(d.process().wait_for_output("OpenTelemetry endpoint listening"));

    const auto out = d.process().out();
    EXPECT_NE(out.find("dump collector listening port="), std::string::npos) << out;
    EXPECT_EQ(out.find(fmt::format("dump collector listening port={}\n", dumps.port())), std::string::npos) << out;
    EXPECT_NE(out.find("OpenTelemetry endpoint listening port="), std::string::npos) << out;

    auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    ASSERT_TRUE(state.contains("otlpPort")) << state.dump();
    EXPECT_NE(state["otlpPort"], otlp.port());
    EXPECT_EQ(state["endpoint"]["on"], true);
    EXPECT_EQ(state["endpoint"]["listening"], false);
    const auto refused = fmt::format("Port {} is in use by ", endpoint.port());
    EXPECT_EQ(state["endpoint"]["error"].get<std::string>().rfind(refused, 0), 0u)
        << state["endpoint"].dump();
}

// Thousands of idle clients on the collector take its room, never the daemon's descriptors: the
// API socket answers throughout. The daemon runs under a limit the flood would pass.
TEST(SideListeners, AFloodOfIdleClientsLeavesTheApiAnswering) {
    constexpr int flood = 4000;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < flood + 200) GTEST_SKIP() << "the test's descriptor limit is below " << flood + 200;
    const auto saved = own;
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
    {
        TestDaemon d({.launcher = {"/usr/bin/prlimit", "--nofile=3000:3000", "--"}});
        ASSERT_TRUE(d.healthy());
        ASSERT_TRUE(d.process().wait_for_output("dump collector listening"));
        const auto port = d.dumps_port();
        std::vector<int> idle;
        for (int i = 0; i < flood; ++i)
            if (const int fd = connect_to(port, false); fd >= 0) idle.push_back(fd);
        EXPECT_GT(idle.size(), 3000u);
        // Every idle client the collector took is held; the API still accepts and answers.
        EXPECT_TRUE(eventually([&] { return d.process().out().find("accept failed") == std::string::npos &&
                                            health_answers(d.socket()); }, 10s));
        for (int round = 0; round < 20; ++round) {
            EXPECT_TRUE(health_answers(d.socket())) << "round " << round;
            EXPECT_EQ(d.call("GET", "/v1/state").status, 200);
        }
        EXPECT_EQ(d.process().out().find("Too many open files"), std::string::npos);
        for (int fd : idle) ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// The collector judges a request by its head before it reads the body: a stranger's 15 MB body
// is refused at once, a body framed two ways is refused rather than read as two requests.
TEST(SideListeners, TheCollectorRefusesFromTheHeadAlone) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening"));
    const auto port = d.dumps_port();
    const auto token = agent_token(d);
    ASSERT_EQ(token.size(), 64u);
    const auto head = [](const std::string& more) {
        return "POST /v2/batch HTTP/1.1\r\nHost: wyvel\r\nContent-Type: application/json\r\n" + more +
               "Content-Length: 15000000\r\n\r\n";
    };
    // No body follows: an answer can only come from the head.
    for (const auto& more : {std::string(), "X-Wyvel-Token: " + std::string(64, '0') + "\r\n"}) {
        const auto answer = talk(port, head(more));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << more << answer;
    }
    // The token's holder is read as before.
    const std::string batch = R"({"v":2,"token":")" + token + R"(","site":"shop","events":[]})";
    const auto read = talk(port, "POST /v2/batch HTTP/1.1\r\nHost: wyvel\r\nContent-Type: application/json\r\n"
                                     "X-Wyvel-Token: " + token + "\r\nConnection: close\r\nContent-Length: " +
                                         std::to_string(batch.size()) + "\r\n\r\n" + batch);
    EXPECT_FALSE(read.starts_with("HTTP/1.1 401")) << read;
    EXPECT_EQ(answers_in(read), 1) << read;

    const std::string second = "GET /nowhere HTTP/1.1\r\nHost: wyvel\r\n\r\n";
    const auto smuggled = talk(port, "POST /dump HTTP/1.1\r\nHost: wyvel\r\nTransfer-Encoding: gzip\r\n"
                                         "Content-Length: " + std::to_string(second.size()) + "\r\n\r\n" + second);
    EXPECT_TRUE(smuggled.starts_with("HTTP/1.1 400")) << smuggled;
    EXPECT_EQ(answers_in(smuggled), 1) << smuggled;
}

std::string endpoint_key(const TestDaemon& d) {
    return nlohmann::json::parse(d.call("GET", "/v1/ai/endpoint/key").body).value("key", "");
}

// Reads what the peer sends until it is quiet for `quiet`: the text, and whether it closed.
std::pair<std::string, bool> read_answer(int fd, std::chrono::milliseconds quiet) {
    std::string text;
    char chunk[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return {text, false};
        const auto got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return {text, true};
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// A client that asked once and keeps its connection open.
int held_client(std::uint16_t port, const std::string& key) {
    const int fd = connect_to(port);
    const auto ask = fmt::format("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n",
                                 port, key);
    if (fd < 0 || ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return -1;
    const auto [answer, closed] = read_answer(fd, 1s);
    if (closed || !answer.starts_with("HTTP/1.1 ")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The endpoint binds as servers do and ends its connections when it is turned off: off then on,
// and a restart, open the port again at once while a client holds a connection.
TEST(SideListeners, TheModelEndpointOpensAgainAtOnceWhileAClientHoldsAConnection) {
    const auto port = free_loopback_port();
    ASSERT_NE(port, 0);
    TempFolder home;
    const DaemonOptions options{.home = home.path(),
                                .env = {{"WYVEL_ENDPOINT_PORT", std::to_string(port)}},
                                .config = "[ai]\nendpoint = true\n"};
    std::optional<TestDaemon> d(std::in_place, options);
    ASSERT_TRUE(d->healthy());
    const nlohmann::json listening = {{"on", true}, {"listening", true}, {"port", port}};
    const auto endpoint = [&] { return nlohmann::json::parse(d->call("GET", "/v1/state").body)["endpoint"]; };
    ASSERT_EQ(endpoint(), listening);
    const auto key = endpoint_key(*d);
    const auto answered = [&] {
        return talk(port, fmt::format("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                                      "Connection: close\r\n\r\n", port, key), 1s)
            .starts_with("HTTP/1.1 ");
    };

    const int held = held_client(port, key);
    ASSERT_GE(held, 0);
    ASSERT_EQ(d->call("POST", "/v1/ai/endpoint", R"({"on":false})").status, 200);
    // Off is off for the client that kept its connection too.
    const auto [after_off, closed] = read_answer(held, 10s);
    EXPECT_TRUE(closed) << after_off;
    ASSERT_EQ(d->call("POST", "/v1/ai/endpoint", R"({"on":true})").status, 200);
    EXPECT_EQ(endpoint(), listening);
    EXPECT_TRUE(answered());
    ::close(held);

    const int through_restart = held_client(port, key);
    ASSERT_GE(through_restart, 0);
    ASSERT_TRUE(d->stop().has_value());
    d.reset();
    d.emplace(options);
    ASSERT_TRUE(d->healthy());
    // A bind refused for the old connection would stay refused until the user turns it on again.
    EXPECT_TRUE(eventually([&] { return endpoint() == listening; }, 20s)) << endpoint().dump();
    EXPECT_TRUE(answered());
    ::close(through_restart);
}

// Requests past the endpoint's limits get their status before the connection closes.
TEST(SideListeners, TheModelEndpointAnswersARequestPastItsLimitsBeforeClosing) {
    const auto port = free_loopback_port();
    ASSERT_NE(port, 0);
    TestDaemon d({.env = {{"WYVEL_ENDPOINT_PORT", std::to_string(port)}}, .config = "[ai]\nendpoint = true\n"});
    ASSERT_TRUE(d.healthy());
    const auto key = endpoint_key(d);
    ASSERT_FALSE(key.empty());
    const auto head = [&](const std::string& more) {
        return fmt::format("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                           "Content-Type: application/json\r\n{}",
                           port, key, more);
    };
    const struct {
        std::string what, request, status;
    } cases[] = {
        {"a body a byte over 1 MiB", head("Content-Length: 1048577\r\n\r\n") + std::string(1048577, 'x'), "413"},
        {"a body said to be 10 GB", head("Content-Length: 10000000000\r\n\r\n"), "413"},
        {"a 70 KB header", head("X-Padding: " + std::string(70000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}"), "431"},
        {"a length and chunks at once", head("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"), "400"},
    };
    for (const auto& c : cases) {
        const auto answer = talk(port, c.request);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << ": " << answer.substr(0, 300);
        EXPECT_EQ(answers_in(answer), 1) << c.what;
    }
}

// Strangers' idle connections fill every side listener's room; a client with the listener's token
// or key is still answered at once on a new connection, and its own kept connection stays.
TEST(SideListeners, IdleStrangersDontKeepAClientWithItsTokenWaiting) {
    constexpr int strangers = 300;
    const auto endpoint_port = free_loopback_port();
    ASSERT_NE(endpoint_port, 0);
    TestDaemon d({.env = {{"WYVEL_ENDPOINT_PORT", std::to_string(endpoint_port)}},
                  .config = "[ai]\nendpoint = true\n"});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening"));
    ASSERT_TRUE(d.process().wait_for_output("OpenTelemetry endpoint listening"));
    ASSERT_TRUE(d.process().wait_for_output("the model endpoint is answering"));
    const auto token = agent_token(d);
    ASSERT_EQ(token.size(), 64u);
    const auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    const std::uint16_t otlp = state.value("otlpPort", std::uint16_t{0});
    ASSERT_NE(otlp, 0) << state.dump();
    const auto key = endpoint_key(d);
    ASSERT_FALSE(key.empty());

    const std::string batch =
        R"({"v":2,"token":")" + token +
        R"(","site":"shop","execution":{"id":"0123456789abcdef","source":"job","name":"Idle"},"events":[]})";
    const std::string completion = R"({"messages":[]})";
    struct Listener {
        std::string name;
        std::uint16_t port;
        std::string request;
        std::string answer;  // how the answer's status line begins
    };
    const std::vector<Listener> listeners{
        {"the dump collector", d.dumps_port(),
         "POST /v2/batch HTTP/1.1\r\nHost: wyvel\r\nContent-Type: application/json\r\nX-Wyvel-Token: " +
             token + "\r\nContent-Length: " + std::to_string(batch.size()) + "\r\n\r\n" + batch,
         "HTTP/1.1 2"},
        {"the OpenTelemetry endpoint", otlp,
         "POST /v1/traces HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-wyvel-token: " +
             token + "\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 200"},
        // The key's holder hears what is wrong with its request; a stranger would hear 401.
        {"the model endpoint", endpoint_port,
         fmt::format(
             "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
             "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
             endpoint_port, key, completion.size(), completion),
         "HTTP/1.1 400"},
    };
    for (const auto& listener : listeners) {
        SCOPED_TRACE(listener.name);
        const int kept = connect_loopback(listener.port);
        ASSERT_GE(kept, 0);
        const auto first = ask(kept, listener.request);
        EXPECT_TRUE(first.starts_with(listener.answer)) << first;
        std::vector<int> idle;
        for (int i = 0; i < strangers; ++i)
            if (const int fd = connect_to(listener.port); fd >= 0) idle.push_back(fd);
        EXPECT_EQ(idle.size(), static_cast<std::size_t>(strangers));
        // Queued behind every stranger, the new client still needs no stranger to give up first.
        const int fresh = connect_loopback(listener.port);
        ASSERT_GE(fresh, 0);
        const auto answer = ask(fresh, listener.request);
        EXPECT_TRUE(answer.starts_with(listener.answer)) << answer;
        const auto again = ask(kept, listener.request);
        EXPECT_TRUE(again.starts_with(listener.answer)) << again;
        ::close(fresh);
        ::close(kept);
        for (int fd : idle) ::close(fd);
    }
}

} // namespace
} // namespace wyvel::e2e
