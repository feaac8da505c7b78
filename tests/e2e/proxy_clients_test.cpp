// The proxy under clients that don't play along, through the real daemon: requests abandoned by a
// reset stream or a closed connection, and connections that reset stream after stream.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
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
    explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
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
        daemon = std::make_unique<TestDaemon>(DaemonOptions{.config = "[sites.api]\nproxy_to = " + std::to_string(site_port) + "\n"});
        ASSERT_TRUE(daemon->healthy());
    }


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
