#include "tests/e2e/child.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A daemon on a fresh data directory, stopped at the end of the test.
struct Daemon {
    explicit Daemon(const fs::path& home, std::map<std::string, std::optional<std::string>> extra = {})
        : child([&] {
              ChildOptions o{{WYVELD_PATH}, {{"WYVEL_HOME", home.string()}, {"WYVEL_LOG", std::nullopt}, {"WYVEL_LAUNCHD", std::nullopt}}};
              for (auto& [k, v] : extra) o.env[k] = v;
              return o;
          }()) {}
    Child child;
};

fs::path socket_of(const fs::path& home) { return home / "run" / "wyveld.sock"; }

struct Curl {
    int status;
    std::string out, err;
};

Curl curl(const fs::path& home, std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = prefix;
    if (argv.empty()) argv.push_back("/usr/bin/curl");
    else argv.push_back("curl");
    for (auto a : {"-sS", "--max-time", "10", "--unix-socket"}) argv.push_back(a);
    argv.push_back(socket_of(home).string());
    for (auto& a : args) argv.push_back(a);
    Child c({argv, {}});
    auto status = c.wait(15s);
    return {status.value_or(-1), c.out(), c.err()};
}

bool wait_serving(const fs::path& home) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(socket_of(home)) && curl(home, {"http://wyveld/v1/health"}).status == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Api, HealthOverTheSocket) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path())) << d.child.out() << d.child.err();
    auto r = curl(home.path(), {"-i", "http://wyveld/v1/health"});
    EXPECT_NE(r.out.find("HTTP/1.1 200"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Content-Type: application/json"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"ok":true,"version":")"), std::string::npos) << r.out;
    EXPECT_NE(d.child.out().find("api listening socket=" + socket_of(home.path()).string()), std::string::npos);
    // The socket is private to this user.
    auto mode = fs::status(socket_of(home.path())).permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Api, RefusalsBeforeAnyHandler) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    auto unknown = curl(home.path(), {"-i", "http://wyveld/v1/nothing-here"});
    EXPECT_NE(unknown.out.find("HTTP/1.1 404"), std::string::npos) << unknown.out;
    auto method = curl(home.path(), {"-i", "-X", "DELETE", "http://wyveld/v1/health"});
    EXPECT_NE(method.out.find("HTTP/1.1 405"), std::string::npos) << method.out;
    EXPECT_NE(method.out.find("Allow: GET,HEAD"), std::string::npos) << method.out;
    auto head = curl(home.path(), {"-I", "http://wyveld/v1/health"});
    EXPECT_NE(head.out.find("HTTP/1.1 200"), std::string::npos) << head.out;

    // Over the 2 MiB limit: refused before it is read, and the daemon keeps serving.
    auto big = home.path() / "big.json";
    std::ofstream(big) << std::string(2 * 1024 * 1024 + 1, ' ');
    auto oversized = curl(home.path(), {"-i", "-H", "Content-Type: application/json", "--data-binary", "@" + big.string(),
                                        "http://wyveld/v1/shutdown"});
    EXPECT_NE(oversized.out.find("HTTP/1.1 413"), std::string::npos) << oversized.out;
    EXPECT_NE(oversized.out.find("Failed to buffer the request body: length limit exceeded"), std::string::npos);
    EXPECT_EQ(curl(home.path(), {"http://wyveld/v1/health"}).status, 0);
}

TEST(Api, BodyRefusalsOnAJsonRoute) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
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
    };
    for (const auto& c : cases) {
        auto r = curl(home.path(), {"-i", "-H", "Content-Type: " + c.content_type, "--data-binary", c.body,
                                    "http://wyveld/v1/preferences"});
        EXPECT_NE(r.out.find("HTTP/1.1 " + c.status), std::string::npos) << c.body << "\n" << r.out;
        EXPECT_NE(r.out.find(c.text), std::string::npos) << c.body << "\n" << r.out;
    }
}

TEST(Api, StopsOnSignalAndLeavesTheLock) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    ASSERT_TRUE(d.child.wait_catching(SIGINT));
    d.child.signal(SIGINT);
    ASSERT_EQ(d.child.wait(), 0) << d.child.err();
    EXPECT_NE(d.child.out().find("wyveld stopping"), std::string::npos);
    EXPECT_FALSE(fs::exists(socket_of(home.path())));
    EXPECT_EQ(slurp(home.path() / "run" / "wyveld.lock"), std::to_string(d.child.pid()));
}

TEST(Api, ShutdownRouteStopsTheDaemon) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    auto r = curl(home.path(), {"-X", "POST", "http://wyveld/v1/shutdown"});
    EXPECT_EQ(r.out, R"({"ok":true})");
    EXPECT_EQ(d.child.wait(), 0) << d.child.err();
    EXPECT_FALSE(fs::exists(socket_of(home.path())));
}

TEST(SingleInstance, SecondDaemonLeavesTheFirstServing) {
    TempDir home;
    Daemon first(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    Daemon second(home.path());
    EXPECT_EQ(second.child.wait(), 0) << second.child.err();
    EXPECT_NE(second.child.out().find("wyveld is already running; leaving it to serve .test"), std::string::npos)
        << second.child.out();
    EXPECT_EQ(curl(home.path(), {"http://wyveld/v1/health"}).status, 0);
    EXPECT_FALSE(first.child.wait(0ms).has_value());
}

TEST(SingleInstance, LaunchdHandsOver) {
    TempDir home;
    Daemon first(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    Daemon second(home.path(), {{"WYVEL_LAUNCHD", ""}});
    EXPECT_EQ(first.child.wait(), 0) << first.child.err();
    ASSERT_TRUE(second.child.wait_for_output("api listening")) << second.child.out() << second.child.err();
    EXPECT_NE(second.child.out().find("another wyveld is running; asking it to stop so this one can serve .test"),
              std::string::npos);
    EXPECT_EQ(second.child.out().find("didn't stop"), std::string::npos);
    EXPECT_EQ(curl(home.path(), {"http://wyveld/v1/health"}).status, 0);
    EXPECT_EQ(slurp(home.path() / "run" / "wyveld.lock"), std::to_string(second.child.pid()));
}

TEST(Api, OtherUsersCannotConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    auto r = curl(home.path(), {"http://wyveld/v1/health"},
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(Api, EventStreamEndsWhenTheDaemonStops) {
    TempDir home;
    Daemon d(home.path());
    ASSERT_TRUE(wait_serving(home.path()));
    // A raw client: the head must arrive before any event, and the body must end properly.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto path = socket_of(home.path()).string();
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
    auto change = curl(home.path(), {"-H", "Content-Type: application/json", "--data-binary", "{}",
                                     "http://wyveld/v1/preferences"});
    ASSERT_EQ(change.out, R"({"ok":true})");
    while (received.find("event: state\ndata: {\"type\":\"state\"}\n\n") == std::string::npos) {
        auto n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << received;
        received.append(buf, static_cast<std::size_t>(n));
    }

    d.child.signal(SIGINT);
    EXPECT_EQ(d.child.wait(), 0);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(received.ends_with("0\r\n\r\n")) << received; // the last chunk: the stream ended cleanly
}

} // namespace
} // namespace wyvel::e2e
