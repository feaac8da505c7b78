// The proxy under clients that don't play along, through the real daemon: requests abandoned by a
// reset stream or a closed connection, connections that reset stream after stream, framings two
// servers could read differently, heads past the limits, shut windows and idle floods.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

const fs::path fixtures = fs::path(E2E_SOURCE_DIR) / "proxy_fixtures";

// A plain TCP connection to 127.0.0.1; closed with the object.
class RawConnection {
public:
    // A small `receive_buffer` makes the proxy's writes fill the connection soon.
    explicit RawConnection(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) close();
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool open() const { return fd_ >= 0; }
    bool send(std::string_view bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What one read of at most `piece` bytes got; empty once the proxy closed the connection or
    // sent nothing for 20 s.
    std::string read(std::size_t piece) const {
        std::string got(piece, '\0');
        pollfd ready{fd_, POLLIN, 0};
        const ssize_t n = ::poll(&ready, 1, 20'000) == 1 ? ::recv(fd_, got.data(), got.size(), 0) : 0;
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    }
    // Reads of at most `piece` bytes, `pause` apart, until `read` comes back empty.
    std::string read_to_end(std::size_t piece, std::chrono::milliseconds pause) const {
        std::string got;
        for (std::string more = read(piece); !more.empty(); more = read(piece)) {
            got += more;
            std::this_thread::sleep_for(pause);
        }
        return got;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ProxyClients : public ::testing::Test {
protected:
    void SetUp() override {
        site_port = free_loopback_port();
        ASSERT_NE(site_port, 0);
        site.emplace(ChildOptions{{"/usr/bin/python3", (fixtures / "site_server.py").string(), std::to_string(site_port)}, {}});
        ASSERT_TRUE(site->wait_for_output("listening")) << site->err();
        // "api" is served by the site server, "files" is static with a link out, "lara" misses its script.
        const auto parked = work.path() / "sites";
        fs::create_directories(parked / "api");
        fs::create_directories(parked / "files");
        std::ofstream(parked / "files" / "index.html") << "<p>files</p>";
        std::ofstream(parked / "files" / "large.bin") << std::string(large_file, 'x');
        fs::create_symlink("/etc/hostname", parked / "files" / "leak.txt");
        fs::create_directories(parked / "lara");
        std::ofstream(parked / "lara" / "artisan") << "<?php\n";
        daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .env = {{"WYVEL_PROXY_STALL_MS", "2000"},
                    {"WYVEL_PROXY_HEAD_MS", "3000"},
                    {"WYVEL_PROXY_MAX_CONNECTIONS", std::to_string(connection_cap)}},
            .config = "parked = [" + json(parked.string()).dump() + "]\n[sites.api]\nproxy_to = " + std::to_string(site_port) + "\n"});
        ASSERT_TRUE(daemon->healthy());
    }

    // Bytes sent as they stand, on the plain port or over TLS; what came back and whether the
    // proxy closed the connection.
    std::string exchange(bool tls, const std::string& bytes) const {
        const auto port = tls ? daemon->https_port() : daemon->http_port();
        auto run = run_child({{"/usr/bin/python3", (fixtures / "raw_exchange.py").string(), std::to_string(port),
                               tls ? "api.test" : "-", bytes},
                              {}},
                             60s);
        return run.out;
    }

    // `curl` of `url` with every name resolved to the proxy; the status, 0 when none came.
    int status_of(const std::string& host, const std::string& path, std::chrono::seconds limit = 20s) const {
        const auto port = std::to_string(daemon->http_port());
        auto run = run_child({{"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                               std::to_string(limit.count()), "--resolve", host + ":" + port + ":127.0.0.1",
                               "http://" + host + ":" + port + path},
                              {}},
                             limit + 20s);
        return std::atoi(run.out.c_str());
    }

    static constexpr int connection_cap = 300;
    // Past what the kernel's buffers on both sides hold, so an answer to a client that reads nothing stalls.
    static constexpr std::size_t large_file = 32 * 1024 * 1024;
    TempFolder work;

    std::string open_url() const { return "http://127.0.0.1:" + std::to_string(site_port) + "/open"; }

    // Requests the site holds unanswered now; -1 when it doesn't say.
    int hanging() const {
        auto run = run_child({{"/usr/bin/curl", "-sS", "--max-time", "10", open_url()}, {}}, 20s);
        auto seen = json::parse(run.out, nullptr, false);
        return seen.is_object() ? seen.value("hanging", -1) : -1;
    }

    // The h2 client on the proxy's plain port, run through `steps` to its end.
    ChildRun h2(std::vector<std::string> steps, std::chrono::milliseconds limit = 120s) const {
        std::vector<std::string> argv{"/usr/bin/python3", (fixtures / "h2_client.py").string(),
                                      std::to_string(daemon->http_port()), "api.test"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return run_child({argv, {}}, limit);
    }

    std::uint16_t site_port = 0;
    std::optional<Child> site;
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(ProxyClients, AResetStreamEndsItsUpstreamRequestAndTheConnectionGoesOn) {
    const auto until = "until:" + open_url() + ":hanging:";
    auto run = h2({"open:20:/hang", until + "20", "reset", until + "0", "get:/headers"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("until hanging 20 ok"), std::string::npos) << run.out;
    // The connection is still open here: only the resets can have ended the upstream requests.
    EXPECT_NE(run.out.find("until hanging 0 ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status 200"), std::string::npos) << run.out;
}

TEST_F(ProxyClients, AClosedConnectionEndsItsUpstreamRequestsOnBothProtocols) {
    auto run = h2({"open:10:/hang", "until:" + open_url() + ":hanging:10", "close"});
    EXPECT_NE(run.out.find("until hanging 10 ok"), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(eventually([&] { return hanging() == 0; }, 30s)) << hanging();

    RawConnection client(daemon->http_port());
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.send("GET /hang HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return hanging() == 1; }, 30s)) << hanging();
    client.close();
    EXPECT_TRUE(eventually([&] { return hanging() == 0; }, 30s)) << hanging();
}

// The watch for a client going away stays with the connection: a request after earlier ones on it
// is ended as surely as its first.
TEST_F(ProxyClients, AClientThatGoesAwayDuringALaterRequestOnItsConnectionEndsThatRequest) {
    RawConnection client(daemon->http_port());
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(client.send("GET /headers HTTP/1.1\r\nHost: api.test\r\n\r\n"
                            "GET /headers HTTP/1.1\r\nHost: api.test\r\n\r\n"
                            "GET /hang HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return hanging() == 1; }, 30s)) << hanging();
    client.close();
    EXPECT_TRUE(eventually([&] { return hanging() == 0; }, 30s)) << hanging();
}

TEST_F(ProxyClients, AConnectionThatResetsFarMoreStreamsThanItCompletesIsClosed) {
    auto flood = h2({"flood:500:/headers"});
    EXPECT_NE(flood.out.find("goaway 11"), std::string::npos) << flood.out << flood.err;  // ENHANCE_YOUR_CALM
    EXPECT_NE(daemon->process().out().find("http/2 connection reset too many streams"), std::string::npos);
    // A browser that cancels some of many requests stays connected.
    std::vector<std::string> steps{"open:50:/hang", "until:" + open_url() + ":hanging:50", "reset"};
    for (int i = 0; i < 20; ++i) steps.push_back("get:/headers");
    auto polite = h2(steps);
    EXPECT_EQ(polite.out.find("goaway"), std::string::npos) << polite.out;
    EXPECT_EQ(count_of(polite.out, "status 200"), 20u) << polite.out;
}

} // namespace
} // namespace wyvel::e2e

namespace wyvel::e2e {
namespace {

struct FramingCase {
    const char* name;
    std::string bytes;
    int status;    // of the only answer expected
    bool closed;   // whether the proxy must close the connection after it
};

std::string upload(std::string framing, std::string body) {
    return "POST /upload HTTP/1.1\r\nHost: api.test\r\n" + framing + "\r\n" + body;
}

TEST_F(ProxyClients, FramingsThatCouldHideASecondRequestAreRefusedOnBothPorts) {
    // Each body, if taken for the next request, would be this one: a second answer shows it.
    const std::string smuggled = "GET /headers HTTP/1.1\r\nHost: api.test\r\n\r\n";
    const std::string chunked_smuggle = "5\r\nhello\r\n0\r\n\r\n" + smuggled;
    const std::vector<FramingCase> cases = {
        {"chunked then identity", upload("Transfer-Encoding: chunked, identity\r\n", chunked_smuggle), 400, true},
        {"gzip alone", upload("Transfer-Encoding: gzip\r\n", smuggled), 400, true},
        {"xchunked", upload("Transfer-Encoding: xchunked\r\n", chunked_smuggle), 400, true},
        {"xchunked with a length",
         upload("Transfer-Encoding: xchunked\r\nContent-Length: " + std::to_string(chunked_smuggle.size()) + "\r\n",
                chunked_smuggle),
         400, true},
        {"chunked over two lines, identity last", upload("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", chunked_smuggle), 400, true},
        {"chunked twice", upload("Transfer-Encoding: chunked, chunked\r\n", chunked_smuggle), 400, true},
        {"chunked with a length", upload("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", chunked_smuggle), 400, true},
        {"an empty coding", upload("Transfer-Encoding: ,\r\n", smuggled), 400, true},
        {"gzip under chunked", upload("Transfer-Encoding: gzip, chunked\r\n", chunked_smuggle), 501, true},
        {"chunked in HTTP/1.0",
         "POST /upload HTTP/1.0\r\nHost: api.test\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_smuggle, 400, true},
        {"two lengths", upload("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), 400, true},
        {"a malformed chunk size", upload("Transfer-Encoding: chunked\r\n", "zz\r\nhello\r\n0\r\n\r\n"), 400, true},
        {"no Host in HTTP/1.1", "GET /headers HTTP/1.1\r\n\r\n", 400, true},
        {"two Hosts", "GET /headers HTTP/1.1\r\nHost: api.test\r\nHost: other.test\r\n\r\n", 400, true},
        // What must still pass.
        {"plain chunked", upload("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, false},
        {"chunked in capitals", upload("Transfer-Encoding:  Chunked \r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, false},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, true},
    };
    for (const bool tls : {false, true}) {
        for (const auto& c : cases) {
            const auto got = exchange(tls, c.bytes);
            // The status line of the answer, in the request's version.
            EXPECT_EQ(got.substr(0, 7) + got.substr(8, 5), "HTTP/1. " + std::to_string(c.status) + " ")
                << c.name << (tls ? " (TLS)" : "") << ":\n" << got;
            EXPECT_EQ(count_of(got, "HTTP/1."), 1u) << c.name << (tls ? " (TLS)" : "") << ":\n" << got;
            EXPECT_EQ(got.ends_with("[closed]\n"), c.closed) << c.name << (tls ? " (TLS)" : "") << ":\n" << got;
        }
    }
}

TEST_F(ProxyClients, AnAbsoluteTargetIsRoutedByItsOwnHost) {
    const auto got = exchange(false, "GET http://api.test/headers HTTP/1.1\r\nHost: files.test\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    const auto body = got.substr(got.find("\r\n\r\n") + 4, got.rfind("\n[closed]") - got.find("\r\n\r\n") - 4);
    const auto seen = json::parse(body, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << got;
    EXPECT_EQ(seen["target"], "/headers");
    EXPECT_EQ(seen["headers"]["host"], json::array({"api.test"}));
}

TEST_F(ProxyClients, HttpTwoHeadsHoldHttpOnesLimitAndPastItGet431) {
    const std::string cookie(20'000, 'c');
    const auto h1 = exchange(false, "GET /headers HTTP/1.1\r\nHost: api.test\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(h1.rfind("HTTP/1.1 200 ", 0), 0u) << h1.substr(0, 200);
    const auto h1_over = exchange(false, "GET /headers HTTP/1.1\r\nHost: api.test\r\nCookie: " + cookie + "\r\nCookie: " +
                                             cookie + "\r\nCookie: " + cookie + "\r\nCookie: " + cookie + "\r\n\r\n");
    EXPECT_EQ(h1_over.rfind("HTTP/1.1 431 ", 0), 0u) << h1_over.substr(0, 200);

    auto h2_run = h2({"big:cookie:20000:1", "big:cookie:20000:4", "get:/headers"});
    EXPECT_EQ(h2_run.out, "status 200\nstatus 431\nstatus 200\n") << h2_run.err;
}

TEST_F(ProxyClients, AStreamWhoseWindowStaysShutIsResetAfterTheStallLimit) {
    // The daemon's stall limit is 2 s here; the client gives up waiting after 60.
    auto run = h2({"stall:/big", "get:/headers"}, 120s);
    ASSERT_NE(run.out.find("ended after "), std::string::npos) << run.out << run.err;
    EXPECT_LT(std::atoi(run.out.c_str() + run.out.find("ended after ") + 12), 30) << run.out;
    EXPECT_NE(run.out.find("status 200"), std::string::npos) << run.out;
}

TEST_F(ProxyClients, AClientThatStallsIsClosedAfterItsLimitOnBothPorts) {
    for (const bool tls : {false, true}) {
        const std::string port = std::to_string(tls ? daemon->https_port() : daemon->http_port());
        // Half a head: closed unanswered after the 3 s first-head limit, well before the client's 20 s.
        EXPECT_EQ(exchange(tls, "GET /headers HTTP/1.1\r\nHost: files.test\r\nX-Half: "), "\n[closed]\n")
            << (tls ? "TLS" : "plain");
        // An answer the client takes nothing of for 12 s: the proxy gives up after its 2 s stall limit.
        auto run = run_child({{"/usr/bin/python3", (fixtures / "raw_exchange.py").string(), port, tls ? "files.test" : "-",
                               "GET /large.bin HTTP/1.1\r\nHost: files.test\r\n\r\n", "12"},
                              {}},
                             90s);
        std::size_t received = 0;
        std::string state;
        std::istringstream(run.out) >> received >> state;
        EXPECT_EQ(state, "[closed]") << (tls ? "TLS" : "plain") << ": " << run.out << run.err;
        EXPECT_LT(received, large_file) << (tls ? "TLS" : "plain");
    }
    EXPECT_EQ(status_of("files.test", "/index.html"), 200);
}

TEST_F(ProxyClients, AnAnswerPastWhatTheSocketTakesArrivesWholeAndAClientGoneMidAnswerEndsItsRequest) {
    // The site's 16 MiB answer through a small window, read a piece at a time: past what the
    // kernel's buffers hold, so the proxy's writes are taken in part and the rest waits.
    {
        RawConnection client(daemon->http_port(), 16 * 1024);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(client.send("GET /numbered HTTP/1.1\r\nHost: api.test\r\nConnection: close\r\n\r\n"));
        const auto got = client.read_to_end(64 * 1024, 1ms);
        const auto body_at = got.find("\r\n\r\n");
        ASSERT_NE(body_at, std::string::npos) << got.substr(0, 200);
        const std::string head = got.substr(0, body_at);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
        std::string expected;
        expected.reserve(std::size_t{16} << 20);
        char line[16];
        for (int i = 0; i < (2 << 20); ++i) expected.append(line, std::snprintf(line, sizeof line, "%07d\n", i));
        const std::string_view body = std::string_view(got).substr(body_at + 4);
        ASSERT_EQ(body.size(), expected.size());
        const auto differs = std::mismatch(body.begin(), body.end(), expected.begin());
        EXPECT_EQ(differs.first, body.end()) << "first difference at byte " << differs.first - body.begin();
    }
    // A client that reads the head and leaves: the write fails, the request ends and the proxy
    // goes on serving.
    for (int round = 0; round < 3; ++round) {
        RawConnection client(daemon->http_port(), 16 * 1024);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: api.test\r\n\r\n"));
        EXPECT_TRUE(client.read(1024).starts_with("HTTP/1.1 200")) << "round " << round;
        client.close();
        EXPECT_EQ(status_of("api.test", "/headers"), 200) << "round " << round;
    }
}

TEST_F(ProxyClients, NewClientsAreServedWhileIdleKeepAliveConnectionsFillTheCap) {
    Child idle({{"/usr/bin/python3", (fixtures / "idle_clients.py").string(), std::to_string(daemon->http_port()), "api.test",
                 std::to_string(connection_cap)},
                {}});
    ASSERT_TRUE(idle.wait_for_output("holding", 120s)) << idle.err();
    for (int probe = 0; probe < 18; ++probe) EXPECT_EQ(status_of("api.test", "/headers", 10s), 200) << "probe " << probe;
}

TEST_F(ProxyClients, ErrorPagesSayWhyAFileOrScriptIsMissing) {
    EXPECT_EQ(status_of("files.test", "/leak.txt"), 404);
    EXPECT_TRUE(eventually([&] { return daemon->process().out().find("file refused: a link leads out of the site") != std::string::npos; }, 10s));
    const auto line_at = daemon->process().out().find("file refused");
    const auto line = daemon->process().out().substr(line_at, daemon->process().out().find('\n', line_at) - line_at);
    EXPECT_NE(line.find("leak.txt"), std::string::npos) << line;
    EXPECT_NE(line.find("/etc/hostname"), std::string::npos) << line;

    const auto page = exchange(false, "GET / HTTP/1.1\r\nHost: lara.test\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 404 ", 0), 0u) << page;
    EXPECT_NE(page.find("lara.test couldn't answer"), std::string::npos) << page;
    EXPECT_NE(page.find((work.path() / "sites" / "lara" / "public" / "index.php").string() + " doesn't exist."), std::string::npos) << page;
    EXPECT_EQ(page.find("doesn't exist in this site"), std::string::npos) << page;
}

} // namespace
} // namespace wyvel::e2e
