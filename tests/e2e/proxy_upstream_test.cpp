// Sites served by their own HTTP server, through the real daemon as a browser and curl reach them:
// the forwarded headers, many clients at once, a websocket through the proxy, the loop and own-port
// guards, the monitor script in a streamed page, and uploads that stream rather than sit in memory.
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

const fs::path fixtures = fs::path(E2E_SOURCE_DIR) / "proxy_fixtures";

// A status of 0 with an empty body means curl itself failed or ran out of time, so no HTTP answer
// was read.
struct Fetched {
    int status = 0;
    std::string body;
};

// `curl` with the site's name resolved to the proxy, as a user without the DNS set-up would.
Fetched fetch(const std::string& host, std::uint16_t port, const std::string& path, std::vector<std::string> extra = {}) {
    // The -w format puts a newline and the status code behind the body, which makes the status the
    // last line of the output whatever the body holds.
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--max-time", "60", "-o", "-", "-w", "\n%{http_code}",
                                     "--resolve", host + ":" + std::to_string(port) + ":127.0.0.1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://" + host + ":" + std::to_string(port) + path);
    Child c({argv, {}});
    // A timed-out wait compares unequal to 0 as well, so both cases give the empty result. Curl's
    // own 60 seconds end before these 90.
    if (c.wait(90s) != 0) return {};
    auto out = c.out();
    // The search runs from the end because the body may have newlines of its own: "a\nb\n200" is
    // cut at index 3, giving the body "a\nb" and status 200.
    auto cut = out.rfind('\n');
    return Fetched{std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

// Reads one memory figure of a running process from /proc, in KiB, or 0 when the process or the
// key isn't there.
std::uint64_t kib_of(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "VmRSS:    5120 kB" the substring starts behind the colon; stoull skips the blanks
        // and stops at " kB", giving 5120. Matching the colon too keeps a key from matching a
        // longer one that starts the same.
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
    }
    return 0;
}

// Each test gets its own daemon with three proxied sites: api goes to a Python server started
// here, chat to a port where nothing listens until the websocket test starts its server, and
// itself to the daemon's own HTTP port.
class ProxyUpstream : public ::testing::Test {
protected:
    void SetUp() override {
        site_port = free_loopback_port();
        echo_port = free_loopback_port();
        ASSERT_TRUE(site_port && echo_port);
        site.emplace(ChildOptions{{"/usr/bin/python3", (fixtures / "site_server.py").string(), std::to_string(site_port)}, {}});
        // Requests may come as soon as the set-up ends, so the server has to be listening before
        // it goes on.
        ASSERT_TRUE(site->wait_for_output("listening")) << site->err();

        // The folder name gives the site its host name: api is asked for as api.test and matches
        // [sites.api] below.
        for (auto name : {"api", "chat", "itself"}) fs::create_directories(work.path() / "sites" / name);
        // The HTTP port is fixed beforehand, as one site points at it; another program on a busy
        // machine may take it before the daemon binds it, and then only a fresh port helps.
        for (int attempt = 0; attempt < 5; ++attempt) {
            http_port = free_loopback_port();
            ASSERT_NE(http_port, 0);
            std::ostringstream config;
            // dump() writes the path as a quoted, escaped string, so a quote or backslash in it
            // can't end the config value early.
            config << "parked = [" << json((work.path() / "sites").string()).dump() << "]\n"
                   << "[sites.api]\nproxy_to = " << site_port << "\n"
                   << "[sites.chat]\nproxy_to = " << echo_port << "\n"
                   << "[sites.itself]\nproxy_to = " << http_port << "\n";
            daemon = std::make_unique<TestDaemon>(
                DaemonOptions{.env = {{"WYVEL_HTTP_PORT", std::to_string(http_port)}}, .config = config.str()});
            // Only a taken port leads to another try. After any other failure, or five taken
            // ports, the loop ends and the checks below report it.
            const auto said = daemon->process().out() + daemon->process().err();
            if (said.find("Another app may be using it") == std::string::npos) break;
        }
        ASSERT_TRUE(daemon->healthy());
        // The itself site names this port in the config, so a daemon on another port would make
        // the own-port test meaningless.
        ASSERT_EQ(daemon->http_port(), http_port);
    }

    // Members are destroyed in reverse order: the daemon goes before the server it forwards to,
    // and the folder with the sites goes last.
    TempFolder work;
    std::uint16_t site_port = 0, echo_port = 0, http_port = 0;
    std::optional<Child> site;
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(ProxyUpstream, TheSiteGetsTheForwardedHeadersAndNoneOfTheClientsOwn) {
    // The client sends its own versions of headers the proxy sets, and names x-secret in
    // Connection, which makes it a header for this hop only that mustn't be forwarded.
    auto got = fetch("api.test", http_port, "/headers?x=1",
                     {"-H", "x-forwarded-for: 10.9.9.9", "-H", "traceparent: 00-abc-def-01", "-H", "tracestate: a=1",
                      "-H", "x-wyvel-page: 5", "-H", "Connection: keep-alive, x-secret", "-H", "x-secret: 1"});
    ASSERT_EQ(got.status, 200) << got.body;
    auto seen = json::parse(got.body);
    EXPECT_EQ(seen["target"], "/headers?x=1");
    auto headers = seen["headers"];
    EXPECT_EQ(headers["x-forwarded-for"], json::array({"127.0.0.1"}));
    EXPECT_EQ(headers["x-real-ip"], json::array({"127.0.0.1"}));
    EXPECT_EQ(headers["x-forwarded-proto"], json::array({"http"}));
    EXPECT_EQ(headers["x-forwarded-host"], json::array({"api.test:" + std::to_string(http_port)}));
    EXPECT_EQ(headers["host"], json::array({"api.test:" + std::to_string(http_port)}));
    ASSERT_EQ(headers["x-wyvel-request"].size(), 1u);
    const std::string id = headers["x-wyvel-request"][0];
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    const std::string traceparent = headers["traceparent"][0];
    // The client sent 00-abc-def-01, so this prefix shows that the value was replaced and not
    // passed on.
    EXPECT_EQ(traceparent.rfind("00-777976656c000000", 0), 0u) << traceparent;
    EXPECT_EQ(headers["x-wyvel-port-hop"], json::array({"api"}));
    for (auto gone : {"tracestate", "x-wyvel-page", "x-secret", "connection"}) EXPECT_FALSE(headers.contains(gone)) << gone;
}

TEST_F(ProxyUpstream, RequestsOnOneClientConnectionShareOneConnectionToTheSite) {
    const auto port = std::to_string(http_port);
    const std::string url = "http://api.test:" + port + "/connection";
    // One curl process with three URLs reuses its connection, and -w "\n" ends each answer with a
    // newline so the output can be split by line.
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "api.test:" + port + ":127.0.0.1", "-w", "\n",
              url, url, url},
             {}});
    ASSERT_EQ(c.wait(60s), 0) << c.err();
    std::istringstream lines(c.out());
    std::vector<int> connections;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) connections.push_back(json::parse(line)["connection"].get<int>());
    }
    ASSERT_EQ(connections.size(), 3u) << c.out();
    EXPECT_EQ(connections[1], connections[0]);
    EXPECT_EQ(connections[2], connections[0]);
    // A site that ends each answer with a close still gets a fresh connection every time.
    EXPECT_EQ(fetch("api.test", http_port, "/headers").status, 200);
    EXPECT_EQ(fetch("api.test", http_port, "/headers").status, 200);
}

TEST_F(ProxyUpstream, ManyClientsAtOnceEachGetTheirOwnAnswer) {
    // Two dozen connections at once share a few of the proxy's loops, and each loop's kept
    // connections to the site: no answer may reach another request.
    const auto port = std::to_string(http_port);
    const auto answers = work.path() / "answers";
    fs::create_directories(answers);
    constexpr int requests = 96;
    // Curl replaces #1 with the current number of the [1-96] range, so 7.json must hold the answer
    // to n=7.
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "60", "-Z", "--parallel-immediate", "--parallel-max", "24", "--resolve",
              "api.test:" + port + ":127.0.0.1", "-o", (answers / "#1.json").string(),
              "http://api.test:" + port + "/headers?n=[1-" + std::to_string(requests) + "]"},
             {}});
    ASSERT_EQ(c.wait(90s), 0) << c.err();
    for (int n = 1; n <= requests; ++n) {
        std::ifstream file(answers / (std::to_string(n) + ".json"));
        std::stringstream text;
        text << file.rdbuf();
        // With exceptions off, a broken answer becomes a discarded value, and the check below can
        // print its text.
        auto answer = json::parse(text.str(), nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << n << ": " << text.str();
        EXPECT_EQ(answer["target"], "/headers?n=" + std::to_string(n));
    }
}

TEST_F(ProxyUpstream, HttpTwoRequestsReachTheSiteAsHttpOneWithTheirHost) {
    const auto https = std::to_string(daemon->https_port());
    const auto ca = (daemon->home() / "ca" / "wyvel-ca.pem").string();
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "20", "--http2", "--cacert", ca, "--resolve",
              "api.test:" + https + ":127.0.0.1", "-w", "\n%{http_version}", "https://api.test:" + https + "/headers"},
             {}});
    ASSERT_EQ(c.wait(30s), 0) << c.err();
    auto out = c.out();
    auto cut = out.rfind('\n');
    EXPECT_EQ(out.substr(cut + 1), "2");
    auto headers = json::parse(out.substr(0, cut))["headers"];
    // HTTP/2 carries the host in :authority, so the proxy has to turn it into a Host header, port
    // included.
    EXPECT_EQ(headers["host"], json::array({"api.test:" + https}));
    EXPECT_EQ(headers["x-forwarded-proto"], json::array({"https"}));
}

TEST_F(ProxyUpstream, AWebsocketEchoKeepsMessageOrder) {
    // The echo server listens on IPv6 only: the proxy finds it by racing both loopback addresses.
    Child echo({{"/usr/bin/python3", (fixtures / "websocket_echo.py").string(), std::to_string(echo_port)}, {}});
    ASSERT_TRUE(echo.wait_for_output("listening")) << echo.err();
    const auto ca = (daemon->home() / "ca" / "wyvel-ca.pem").string();
    // The first round is plain ws on the HTTP port; the second passes the CA file as an extra
    // argument and goes through the HTTPS port.
    for (auto [port, ca_file] : {std::pair{http_port, std::string()}, std::pair{daemon->https_port(), ca}}) {
        std::vector<std::string> argv{"/usr/bin/python3", (fixtures / "websocket_client.py").string(), "chat.test",
                                      std::to_string(port), "200"};
        if (!ca_file.empty()) argv.push_back(ca_file);
        Child client({argv, {}});
        EXPECT_EQ(client.wait(60s), 0) << client.out() << client.err();
        EXPECT_NE(client.out().find("in order 200"), std::string::npos) << port << client.out() << client.err();
    }
}

TEST_F(ProxyUpstream, LoopsAndTheProxysOwnPortAreRefused) {
    // The site's name stands second in the list and in capitals, so the guard has to read every
    // entry and ignore case.
    auto looped = fetch("api.test", http_port, "/headers", {"-H", "x-wyvel-port-hop: other, API"});
    EXPECT_EQ(looped.status, 508);
    EXPECT_NE(looped.body.find("api.test sends requests to port " + std::to_string(site_port) +
                               ", and that's Quenlo itself."),
              std::string::npos)
        << looped.body;
    auto own = fetch("itself.test", http_port, "/");
    EXPECT_EQ(own.status, 502);
    EXPECT_NE(own.body.find("Port " + std::to_string(http_port) + " is Quenlo's own."), std::string::npos) << own.body;

    // This comes last because the earlier requests need the server's port configured and the test
    // has no way to bring the server back.
    site.reset();  // nothing answers on the site's port now
    auto silent = fetch("api.test", http_port, "/headers");
    EXPECT_EQ(silent.status, 502);
}

TEST_F(ProxyUpstream, TheMonitorScriptFollowsAHeadTagSplitAcrossChunks) {
    // Only a page load, marked by sec-fetch-dest: document, gets the script; the same page fetched
    // with "empty" must arrive unchanged.
    auto page = fetch("api.test", http_port, "/page", {"-H", "sec-fetch-dest: document"});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body.rfind("<html><head><script src=\"/.well-known/wyvel/monitor.js?v=", 0), 0u) << page.body;
    EXPECT_NE(page.body.find("\"></script><title>t</title></head>"), std::string::npos) << page.body;

    auto fetched = fetch("api.test", http_port, "/page", {"-H", "sec-fetch-dest: empty"});
    EXPECT_EQ(fetched.body, "<html><head><title>t</title></head><body>hi</body></html>");

    auto script = fetch("api.test", http_port, "/.well-known/wyvel/monitor.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_NE(script.body.find("__wyvelMonitor"), std::string::npos);
}

TEST_F(ProxyUpstream, AnUploadStreamsThroughAndOnePastTheLimitIsRefused) {
    const auto upload = work.path() / "upload.bin";
    std::ofstream(upload, std::ios::binary).close();
    // Growing the file fills it with zeros, so the test needs no 500 MiB buffer of its own.
    fs::resize_file(upload, 500ull * 1024 * 1024);
    const auto before = kib_of(daemon->process().pid(), "VmRSS");
    // An empty "Expect:" stops curl from asking for a 100 Continue before it sends the body.
    auto sent = fetch("api.test", http_port, "/upload", {"--data-binary", "@" + upload.string(), "-H", "Expect:"});
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(json::parse(sent.body)["bytes"], 500ull * 1024 * 1024);
    // VmHWM is the highest resident size so far, so it also shows a peak that has passed by the
    // time it is read.
    const auto peak = kib_of(daemon->process().pid(), "VmHWM");
    // The min keeps the unsigned subtraction from wrapping when before is larger. With 40,000
    // before and a peak of 50,000 the growth is 10,000 KiB, below the 65,536 allowed.
    EXPECT_LT(peak - std::min(peak, before), 64u * 1024) << "peak " << peak << " KiB, before " << before << " KiB";

    // One byte more than 512 * 1024 * 1024, the smallest body over the limit.
    fs::resize_file(upload, 536'870'913);
    auto refused = fetch("api.test", http_port, "/upload", {"--data-binary", "@" + upload.string()});
    EXPECT_EQ(refused.status, 413);
    EXPECT_NE(refused.body.find("The request body is larger than 512 MB."), std::string::npos) << refused.body;
}

} // namespace
} // namespace wyvel::e2e
