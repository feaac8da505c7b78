// The site proxy as a new user meets it: a parked static site over HTTP/1.1 and HTTP/2 on both
// ports with its own certificate, the built-in pages, and paths that try to leave the site.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

constexpr const char* curl_program = "/usr/bin/curl";
constexpr const char* openssl_program = "/usr/bin/openssl";

struct Ran {
    int status;
    std::string out;
};

Ran run(std::vector<std::string> argv) {
    Child c({std::move(argv), {}});
    auto status = c.wait(20s).value_or(-1);
    return {status, c.out() + c.err()};
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A daemon on fixed free ports with a parked folder: shop (static), off (stopped) and a secret
// folder beside them that no request may reach.
class Proxy : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        write(sites / "shop" / "index.html", "<p>shop</p>");
        write(sites / "shop" / "docs" / "index.html", "docs");
        write(sites / "off" / "index.html", "off");
        write(work.path() / "secret.txt", "the secret file's content");
        fs::create_symlink(work.path() / "secret.txt", sites / "shop" / "leak.txt");
        daemon = std::make_unique<TestDaemon>(DaemonOptions{.config = "[sites.off]\nstopped = true\n"});
        ASSERT_TRUE(daemon->healthy());
        http = std::to_string(daemon->http_port());
        https = std::to_string(daemon->https_port());
        ASSERT_NE(http, "0");
        auto parked = daemon->call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})");
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // curl with every local name resolved to the proxy; the last line of the output is
    // "<status> <http version>".
    Ran curl(std::vector<std::string> args) {
        std::vector<std::string> argv{curl_program, "-sS", "--max-time", "10", "--cacert", ca().string(),
                                      "-w", "\n%{http_code} %{http_version}"};
        for (const auto* name : {"shop.test", "off.test", "nope.test"}) {
            argv.insert(argv.end(), {"--resolve", std::string(name) + ":" + http + ":127.0.0.1", "--resolve",
                                     std::string(name) + ":" + https + ":127.0.0.1"});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return run(std::move(argv));
    }

    fs::path ca() const { return daemon->home() / "ca" / "wyvel-ca.pem"; }

    testing::TempFolder work;
    fs::path sites;
    std::string http, https;
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(Proxy, AParkedSiteAnswersOverBothProtocolsOnBothPorts) {
    struct Case {
        std::vector<std::string> args;
        std::string version;
    };
    const Case cases[] = {
        {{"http://shop.test:" + http + "/"}, "1.1"},
        {{"--http2-prior-knowledge", "http://shop.test:" + http + "/"}, "2"},
        {{"--http1.1", "https://shop.test:" + https + "/"}, "1.1"},
        {{"--http2", "https://shop.test:" + https + "/"}, "2"},
    };
    for (const auto& c : cases) {
        auto answer = curl(c.args);
        EXPECT_EQ(answer.status, 0) << answer.out;
        EXPECT_TRUE(answer.out.ends_with("<p>shop</p>\n200 " + c.version)) << c.args.back() << answer.out;
    }
    // Several requests on one connection, and a folder served by its index.
    auto kept = curl({"http://shop.test:" + http + "/docs", "http://shop.test:" + http + "/"});
    EXPECT_TRUE(contains(kept.out, "docs\n200 1.1<p>shop</p>\n200 1.1")) << kept.out;

    auto handshake = run({openssl_program, "s_client", "-connect", "127.0.0.1:" + https, "-servername", "shop.test",
                          "-CAfile", ca().string(), "-verify_return_error", "-alpn", "h2"});
    EXPECT_TRUE(contains(handshake.out, "Verify return code: 0 (ok)")) << handshake.out;
    EXPECT_TRUE(contains(handshake.out, "ALPN protocol: h2")) << handshake.out;
    EXPECT_TRUE(contains(handshake.out, "CN = shop.test")) << handshake.out;
}

TEST_F(Proxy, BuiltInPagesKeepTheirTitlesStatusesAndHeaders) {
    struct Case {
        std::string url;
        std::string last_line;
        std::string title;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + http + "/", "200 1.1", "Quenlo is running"},
        {"http://nope.test:" + http + "/", "404 1.1", "Nothing is served at nope.test:" + http},
        {"https://off.test:" + https + "/", "503 2", "off.test is stopped"},
        {"http://shop.test:" + http + "/missing", "404 1.1", "Not found"},
    };
    for (const auto& c : cases) {
        auto answer = curl({"-i", c.url});
        EXPECT_TRUE(answer.out.ends_with(c.last_line)) << c.url << answer.out;
        EXPECT_TRUE(contains(answer.out, "<title>" + c.title + " | Quenlo</title>")) << c.url << answer.out;
        EXPECT_TRUE(contains(answer.out, "content-type: text/html; charset=utf-8\r\n") ||
                    contains(answer.out, "Content-Type: text/html; charset=utf-8\r\n"))
            << answer.out;
        EXPECT_TRUE(contains(answer.out, "no-store")) << answer.out;
    }
}

TEST_F(Proxy, PathsThatLeaveTheSiteServeNothingOfIt) {
    for (const std::string path : {"/%2e%2e/%2e%2e/secret.txt", "/..%2f..%2fsecret.txt", "/docs/..%5c..%5c..%5csecret.txt",
                                   "/docs\\..\\..\\..\\secret.txt", "/leak.txt", "/%2e%2e/off/index.html"}) {
        for (const auto& base : {"http://shop.test:" + http, "https://shop.test:" + https}) {
            auto answer = curl({"--path-as-is", base + path});
            EXPECT_FALSE(contains(answer.out, "the secret file")) << path << answer.out;
            EXPECT_TRUE(answer.out.ends_with("404 1.1") || answer.out.ends_with("404 2")) << path << answer.out;
            EXPECT_TRUE(contains(answer.out, "<title>Not found | Quenlo</title>")) << path << answer.out;
        }
    }
}

} // namespace
} // namespace wyvel::e2e
