#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <csignal>
#include <fstream>

namespace wyvel::e2e {
namespace {

using testing::read_file;

TEST(Api, HealthOverTheSocket) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    auto r = d.curl({"-i", "http://wyveld/v1/health"});
    EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Content-Type: application/json"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"ok":true,"version":"0.20.0"})"), std::string::npos) << r.out;
    EXPECT_NE(d.process().out().find("api listening socket=" + d.socket().string()), std::string::npos);
    // The socket is private to this user.
    auto mode = fs::status(d.socket()).permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Api, TheStateJudgesModelsAgainstThisMachinesMemory) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    const auto pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    ASSERT_GT(pages, 0);
    const double gib = static_cast<double>(pages) * static_cast<double>(page_size) / (1ull << 30);
    EXPECT_NEAR(state["models"]["hardware"]["ramGb"].get<double>(), gib, 0.01) << state["models"].dump();
}

TEST(Api, RefusalsBeforeAnyHandler) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    auto unknown = d.curl({"-i", "http://wyveld/v1/nothing-here"});
    EXPECT_NE(unknown.out.find("HTTP/1.1 404"), std::string::npos) << unknown.out;
    auto method = d.curl({"-i", "-X", "DELETE", "http://wyveld/v1/health"});
    EXPECT_NE(method.out.find("HTTP/1.1 405"), std::string::npos) << method.out;
    EXPECT_NE(method.out.find("Allow: GET,HEAD"), std::string::npos) << method.out;
    auto head = d.curl({"-I", "http://wyveld/v1/health"});
    EXPECT_NE(head.out.find("HTTP/1.1 200"), std::string::npos) << head.out;

    // Over the 2 MiB limit: refused before it is read, and the daemon keeps serving.
    auto big = d.home() / "big.json";
    std::ofstream(big) << std::string(2 * 1024 * 1024 + 1, ' ');
    auto oversized = d.curl({"-i", "-H", "Content-Type: application/json", "--data-binary", "@" + big.string(),
                             "http://wyveld/v1/shutdown"});
    EXPECT_NE(oversized.out.find("HTTP/1.1 413"), std::string::npos) << oversized.out;
    EXPECT_NE(oversized.out.find(R"({"error":"Failed to buffer the request body: length limit exceeded"})"),
              std::string::npos)
        << oversized.out;
    EXPECT_EQ(d.call("GET", "/v1/health").status, 200);
}

// Helpers speak version 13 with a key; anything else is a malformed upgrade, not a version to
// negotiate.
TEST(Api, HelperWebsocketsRefuseUpgradesTheyCantTake) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const std::vector<std::string> key{"-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
    const std::vector<std::string> upgrade{"-H", "Connection: Upgrade", "-H", "Upgrade: websocket"};
    struct Case {
        std::string what;
        std::vector<std::string> headers;
        std::string status;
    };
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases{
        {"a plain GET", {}, "HTTP/1.1 400"},
        {"version 8", with(with(upgrade, key), {"-H", "Sec-WebSocket-Version: 8"}), "HTTP/1.1 400"},
        {"no version", with(upgrade, key), "HTTP/1.1 400"},
        {"no key", with(upgrade, {"-H", "Sec-WebSocket-Version: 13"}), "HTTP/1.1 400"},
        {"another protocol", with({"-H", "Connection: Upgrade", "-H", "Upgrade: h2c", "-H", "Sec-WebSocket-Version: 13"}, key),
         "HTTP/1.1 400"},
        {"a POST", {"-X", "POST"}, "HTTP/1.1 405"},
    };
    for (const std::string path : {"/v1/pair/helper", "/v1/voice/helper"}) {
        for (const auto& c : cases) {
            auto args = with({"-i"}, c.headers);
            args.push_back("http://wyveld" + path);
            auto r = d.curl(args);
            EXPECT_EQ(r.out.rfind(c.status, 0), 0u) << path << ", " << c.what << ": " << r.out;
        }
    }
}

TEST(Api, BodyRefusalsOnAJsonRoute) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    struct Case {
        std::string content_type, body;
        std::string status, text;
    };
    Case cases[] = {
        {"text/plain", "{}", "415", "Expected request with `Content-Type: application/json`"},
        {"application/json", "{", "400", "Failed to parse the request body as JSON: EOF while parsing"},
        {"application/json", "{} x", "400", "Failed to parse the request body as JSON: trailing characters"},
        {"application/json", R"({"appearance":"Dark"})", "422",
         "Failed to deserialize the JSON body into the target type: appearance: unknown variant `Dark`"},
        {"application/json", R"({"appearance":"dark"})", "200", R"({"ok":true})"},
        // An enum given as null is broken text for the record; the array form may stop early here.
        {"application/json", R"({"appearance":null})", "400",
         "Failed to parse the request body as JSON: appearance: expected value at line 1 column 14"},
        {"application/json", R"(["code",null,null,true])", "200", R"({"ok":true})"},
        {"application/json", "[null,null,null,true,true,\"dark\",[],[],[],true,true,1]", "400",
         "Failed to parse the request body as JSON: trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = d.curl({"-i", "-H", "Content-Type: " + c.content_type, "--data-binary", c.body,
                         "http://wyveld/v1/preferences"});
        EXPECT_NE(r.out.find("HTTP/1.1 " + c.status), std::string::npos) << c.body << "\n" << r.out;
        if (c.status == "200") {
            EXPECT_NE(r.out.find(c.text), std::string::npos) << c.body << "\n" << r.out;
            continue;
        }
        // The readers' refusals leave as the API's JSON error, their status kept.
        EXPECT_NE(r.out.find("\r\n\r\n{\"error\":\"" + c.text), std::string::npos) << c.body << "\n" << r.out;
        EXPECT_NE(r.out.find("ontent-Type: application/json"), std::string::npos) << r.out;
    }
    // Query refusals and undecodable path segments too; the router's own 404 stays empty.
    auto query = d.call("DELETE", "/v1/services/redis?deleteData=yes");
    EXPECT_EQ(query.status, 400);
    EXPECT_EQ(query.body, R"({"error":"Failed to deserialize query string: provided string was not `true` or `false`"})");
    auto path = d.call("POST", "/v1/services/redis%FF/start");
    EXPECT_EQ(path.status, 400);
    EXPECT_EQ(path.body, R"({"error":"Invalid URL: a path segment isn't valid text"})");
    // A record whose array form must hold every member names its length.
    auto pinned = d.curl({"-H", "Content-Type: application/json", "--data-binary", R"(["blog"])",
                          "http://wyveld/v1/preferences/pinned"});
    EXPECT_EQ(pinned.out, R"({"error":"Failed to deserialize the JSON body into the target type: invalid length 1, )"
                          R"(expected struct PinnedBody with 2 elements at line 1 column 8"})");
    auto missing = d.call("GET", "/v1/no-such-route");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
}

TEST(Api, StopsOnSignalAndLeavesTheLock) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_catching(SIGINT));
    d.process().signal(SIGINT);
    ASSERT_EQ(d.process().wait(), 0) << d.process().err();
    EXPECT_NE(d.process().out().find("wyveld stopping"), std::string::npos);
    EXPECT_FALSE(fs::exists(d.socket()));
    EXPECT_EQ(read_file(d.home() / "run" / "wyveld.lock"), std::to_string(d.process().pid()));
}

TEST(Api, ShutdownRouteStopsTheDaemon) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    auto r = d.call("POST", "/v1/shutdown");
    EXPECT_EQ(r.body, R"({"ok":true})");
    EXPECT_EQ(d.process().wait(), 0) << d.process().err();
    EXPECT_FALSE(fs::exists(d.socket()));
}

TEST(SingleInstance, SecondDaemonLeavesTheFirstServing) {
    TestDaemon first;
    ASSERT_TRUE(first.healthy());
    TestDaemon second({.home = first.home(), .wait_healthy = false});
    EXPECT_EQ(second.process().wait(), 0) << second.process().err();
    EXPECT_NE(second.process().out().find("wyveld is already running; leaving it to serve .test"), std::string::npos)
        << second.process().out();
    EXPECT_EQ(first.call("GET", "/v1/health").status, 200);
    EXPECT_FALSE(first.process().wait(0ms).has_value());
}

TEST(SingleInstance, LaunchdHandsOver) {
    TestDaemon first;
    ASSERT_TRUE(first.healthy());
    TestDaemon second({.home = first.home(), .env = {{"WYVEL_LAUNCHD", ""}}, .wait_healthy = false});
    EXPECT_EQ(first.process().wait(), 0) << first.process().err();
    ASSERT_TRUE(second.process().wait_for_output("api listening"));
    EXPECT_NE(second.process().out().find("another wyveld is running; asking it to stop so this one can serve .test"),
              std::string::npos);
    EXPECT_EQ(second.process().out().find("didn't stop"), std::string::npos);
    EXPECT_EQ(second.call("GET", "/v1/health").status, 200);
    EXPECT_EQ(read_file(second.home() / "run" / "wyveld.lock"), std::to_string(second.process().pid()));
}

TEST(Api, OtherUsersCannotConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    auto r = curl_socket(d.socket(), {"http://wyveld/v1/health"}, as_unprivileged_user());
    EXPECT_NE(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(Api, EventStreamEndsWhenTheDaemonStops) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    // A raw client: the head must arrive before any event, and the body must end properly.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = d.socket().string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "GET /v1/events HTTP/1.1\r\nHost: wyveld\r\nAccept: text/event-stream\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string received;
    char buf[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        auto n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << received;
        received.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    EXPECT_NE(received.find("Content-Type: text/event-stream"), std::string::npos) << received;
    EXPECT_NE(received.find("Cache-Control: no-cache"), std::string::npos) << received;
    EXPECT_NE(received.find("Transfer-Encoding: chunked"), std::string::npos) << received;

    // A settings change announces itself to every stream.
    auto change = d.call("POST", "/v1/preferences", "{}");
    ASSERT_EQ(change.body, R"({"ok":true})");
    while (received.find("event: state\ndata: {\"type\":\"state\"}\n\n") == std::string::npos) {
        auto n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << received;
        received.append(buf, static_cast<std::size_t>(n));
    }

    d.process().signal(SIGINT);
    EXPECT_EQ(d.process().wait(), 0);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(received.ends_with("0\r\n\r\n")) << received; // the last chunk: the stream ended cleanly
}

} // namespace
} // namespace wyvel::e2e
