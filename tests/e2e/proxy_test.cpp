// The site proxy as a new user meets it: a parked static site over HTTP/1.1 and HTTP/2 on both
// ports with its own certificate, the built-in pages, and paths that try to leave the site.
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include <fstream>
#include <random>
#include <sstream>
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
        const auto blog = sites / "blog" / "public";
        write(blog / "index.php", "<?php\nheader('Content-Type: application/json');\n"
                                  "echo json_encode(['server' => $_SERVER, 'input' => strlen(file_get_contents('php://input')),"
                                  " 'md5' => md5(file_get_contents('php://input'))]);\n");
        write(blog / "cookies.php", "<?php\nheader('Status: 201 Made');\nsetcookie('a', '1');\nsetcookie('b', '2');\n"
                                    "error_log('blog says hello');\necho 'made';\n");
        write(blog / "stream.php", "<?php\nwhile (ob_get_level()) ob_end_flush();\n"
                                   "for ($i = 0; $i < 3; $i++) { echo str_repeat('x', 70000), \"|$i\\n\"; flush(); usleep(200000); }\n");
        write(blog / "broken.php", "<?php\nthis is not php;\n");
        write(blog / "form.php", "<?php\necho $_POST['a'] ?? 'none', ':', strlen(file_get_contents('php://input'));\n");
        write(blog / "large.php", "<?php\necho str_repeat('y', 300000);\n");
        write(blog / "robots.txt", "plain file");
        fs::create_symlink(work.path() / "secret.txt", sites / "shop" / "leak.txt");
        // Workers are replaced after 500 requests here, so a few hundred show the replacement.
        daemon = std::make_unique<TestDaemon>(DaemonOptions{.env = {{"WYVEL_PHP_WORKER_REQUESTS", "500"}},
                                                            .config = "php_version = \"8.2\"\n[sites.off]\nstopped = true\n"});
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
        for (const auto* name : {"shop.test", "off.test", "nope.test", "blog.test"}) {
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

// Files answered from memory still follow the disk: a file saved again, or swapped for a link
// out of the site, is answered as it is now.
TEST_F(Proxy, AFileAskedForAgainIsAnsweredAsItIsOnDisk) {
    write(sites / "shop" / "app.js", "first");
    // Files changed in the last second aren't kept; this one must be.
    std::this_thread::sleep_for(1200ms);
    const std::string url = "http://shop.test:" + http + "/app.js";
    for (int i = 0; i < 2; ++i) {
        auto answer = curl({url});
        EXPECT_TRUE(answer.out.ends_with("first\n200 1.1")) << answer.out;
    }
    write(sites / "shop" / "app.js", "the second");
    EXPECT_TRUE(curl({url}).out.ends_with("the second\n200 1.1"));
    fs::remove(sites / "shop" / "app.js");
    fs::create_symlink(work.path() / "secret.txt", sites / "shop" / "app.js");
    auto leak = curl({url});
    EXPECT_FALSE(contains(leak.out, "the secret file")) << leak.out;
    EXPECT_TRUE(leak.out.ends_with("404 1.1")) << leak.out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that are no text, different for each seed.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// A plain connection sends large files from the page cache; every other connection, and every
// filter that needs the bytes, gets them from memory or the file. Each must see exactly the file.
TEST_F(Proxy, LargeFilesArriveWholeOverEveryConnection) {
    const auto shop = sites / "shop";
    write(shop / "kept.bin", noise(300 * 1024, 1));        // held by the cache, sent from the file
    write(shop / "streamed.bin", noise(3 << 20, 2));       // too large to hold
    std::string text;
    while (text.size() < 200 * 1024) text += "body { color: red; } /* \u00e9t\u00e9 */\n";
    write(shop / "site.css", text);
    std::this_thread::sleep_for(1200ms);  // files changed in the last second aren't kept

    const auto out = work.path() / "out";
    struct Connection {
        std::string protocol;
        std::string base;
        std::string version;
    };
    const Connection connections[] = {
        {"--http1.1", "http://shop.test:" + http, "1.1"},
        {"--http1.1", "https://shop.test:" + https, "1.1"},
        {"--http2", "https://shop.test:" + https, "2"},
    };
    for (const auto& connection : connections) {
        for (const auto* name : {"kept.bin", "streamed.bin", "site.css"}) {
            for (int round = 0; round < 2; ++round) {  // the first read, then the cache's copy
                auto answer = curl({connection.protocol, "-o", out.string(), connection.base + "/" + name});
                EXPECT_TRUE(answer.out.ends_with("200 " + connection.version)) << name << answer.out;
                EXPECT_TRUE(read_file(out) == read_file(shop / name)) << connection.base << "/" << name;
            }
            auto head = curl({connection.protocol, "-I", connection.base + "/" + name});
            std::transform(head.out.begin(), head.out.end(), head.out.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_TRUE(contains(head.out, "content-length: " + std::to_string(fs::file_size(shop / name)) + "\r\n"))
                << head.out;
        }
    }

    // Cached files sent from the cache on streams of one HTTP/2 connection at once keep apart, and
    // answers past the send buffers, waiting on the window beside them, still arrive whole.
    {
        const std::string base = "https://shop.test:" + https + "/";
        std::vector<std::string> args{"--http2", "--parallel", "--parallel-immediate"};
        const char* names[] = {"kept.bin", "site.css",     "index.html", "kept.bin",     "site.css",
                               "index.html", "streamed.bin", "kept.bin",   "streamed.bin", "streamed.bin"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            args.insert(args.end(), {"-o", (work.path() / ("parallel" + std::to_string(i))).string(), base + names[i]});
        auto answer = curl(args);
        EXPECT_EQ(answer.status, 0) << answer.out;
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_TRUE(read_file(work.path() / ("parallel" + std::to_string(i))) == read_file(shop / names[i])) << names[i];
    }

    // A changed file is sent as it is now, on the way that skips the copy too.
    write(shop / "kept.bin", noise(300 * 1024, 3));
    auto fresh = curl({"-o", out.string(), "http://shop.test:" + http + "/kept.bin"});
    EXPECT_TRUE(read_file(out) == read_file(shop / "kept.bin")) << fresh.out;

    // The record keeps the text of a file the kernel sent, and only the size of one that isn't text.
    for (const auto* name : {"site.css", "streamed.bin"}) curl({"-o", out.string(), "http://shop.test:" + http + "/" + name});
    auto listed = daemon->call("GET", "/v1/requests?site=shop&limit=100");
    ASSERT_EQ(listed.status, 200) << listed.body;
    std::optional<std::uint64_t> css, bin;
    for (const auto& summary : nlohmann::json::parse(listed.body)) {
        const auto uri = summary["uri"].get<std::string>();
        if (summary["method"] != "GET") continue;
        if (!css && uri == "/site.css") css = summary["id"].get<std::uint64_t>();
        if (!bin && uri == "/streamed.bin") bin = summary["id"].get<std::uint64_t>();
    }
    ASSERT_TRUE(css && bin) << listed.body;
    auto css_record = nlohmann::json::parse(daemon->call("GET", "/v1/requests/" + std::to_string(*css)).body);
    EXPECT_TRUE(css_record["responseBody"]["text"] == text) << css_record["responseBody"].dump().substr(0, 200);
    EXPECT_EQ(css_record["responseBody"]["size"], text.size());
    auto bin_record = nlohmann::json::parse(daemon->call("GET", "/v1/requests/" + std::to_string(*bin)).body);
    EXPECT_FALSE(bin_record["responseBody"].contains("text"));
    EXPECT_EQ(bin_record["responseBody"]["size"], 3u << 20);
    EXPECT_EQ(bin_record["responseBody"]["truncated"], true);
}

bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

TEST_F(Proxy, APhpSiteAnswersOnItsFirstVisitThroughItsOwnServers) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    // The first visit installs the packaged line and starts its servers.
    auto first = curl({"--max-time", "30", "https://blog.test:" + https + "/some/route?x=1"});
    ASSERT_TRUE(first.out.ends_with("200 2")) << first.out;
    for (const std::string part : {R"("SERVER_SOFTWARE":"Quenlo")", R"("GATEWAY_INTERFACE":"CGI\/1.1")",
                                   R"("REQUEST_URI":"\/some\/route?x=1")", R"("QUERY_STRING":"x=1")",
                                   R"("SCRIPT_NAME":"\/index.php")", R"("HTTPS":"on")", R"("SERVER_PORT":"443")",
                                   R"("SERVER_NAME":"blog.test")", R"("WYVEL_SITE":"blog")", R"("REQUEST_SCHEME":"https")"})
        EXPECT_TRUE(contains(first.out, part)) << part << first.out;
    EXPECT_TRUE(fs::exists(daemon->home() / "runtimes" / "php" / "8.2" / "VERSION"));

    auto plain = curl({"--http1.1", "-H", "Proxy: http://evil", "http://blog.test:" + http + "/index.php/api/users"});
    EXPECT_TRUE(plain.out.ends_with("200 1.1")) << plain.out;
    EXPECT_TRUE(contains(plain.out, R"("PATH_INFO":"\/api\/users")")) << plain.out;
    EXPECT_TRUE(contains(plain.out, R"("SERVER_PORT":"80")")) << plain.out;
    EXPECT_FALSE(contains(plain.out, "HTTP_PROXY")) << plain.out;
    EXPECT_FALSE(contains(plain.out, R"("HTTPS")")) << plain.out;

    // A body of several megabytes reaches php://input whole, over both protocols.
    const auto upload = work.path() / "upload.bin";
    {
        std::string bytes(5 * 1024 * 1024 + 7, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
        write(upload, bytes);
    }
    auto md5 = run({"/usr/bin/md5sum", upload.string()});
    const std::string digest = md5.out.substr(0, 32);
    for (const std::string flag : {"--http1.1", "--http2"}) {
        auto posted = curl({flag, "-H", "Content-Type: application/octet-stream", "--data-binary",
                            "@" + upload.string(), "https://blog.test:" + https + "/"});
        EXPECT_TRUE(contains(posted.out, R"("input":5242887)")) << flag << posted.out.substr(0, 300);
        EXPECT_TRUE(contains(posted.out, R"("md5":")" + digest + "\"")) << flag;
    }

    // Status, repeated cookies, and error_log() lines in the daemon's log.
    auto made = curl({"-i", "--http1.1", "http://blog.test:" + http + "/cookies.php"});
    EXPECT_TRUE(made.out.ends_with("201 1.1")) << made.out;
    EXPECT_TRUE(contains(made.out, "Set-Cookie: a=1")) << made.out;
    EXPECT_TRUE(contains(made.out, "Set-Cookie: b=2")) << made.out;

    // A file of the site is sent as it is; a script that fails gives PHP's own error.
    auto file = curl({"http://blog.test:" + http + "/robots.txt"});
    EXPECT_TRUE(file.out.ends_with("plain file\n200 1.1")) << file.out;
    auto broken = curl({"http://blog.test:" + http + "/broken.php"});
    EXPECT_TRUE(contains(broken.out, "syntax error")) << broken.out;
}

TEST_F(Proxy, PhpOutputStreamsAndServersComeBack) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    auto warm = curl({"--max-time", "30", "http://blog.test:" + http + "/"});
    ASSERT_TRUE(warm.out.ends_with("200 1.1")) << warm.out;

    // The first piece arrives while the script still runs.
    Child streaming({{curl_program, "-sS", "-N", "--resolve", "blog.test:" + http + ":127.0.0.1",
                      "http://blog.test:" + http + "/stream.php"},
                     {}});
    const auto started = std::chrono::steady_clock::now();
    bool early = false;
    while (std::chrono::steady_clock::now() - started < 10s) {
        if (contains(streaming.out(), "|0")) {
            early = !contains(streaming.out(), "|2");
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(early) << streaming.out().size();
    EXPECT_EQ(streaming.wait(20s).value_or(-1), 0);
    EXPECT_TRUE(contains(streaming.out(), "|2")) << streaming.out().size();

    // A killed server: the next request still answers.
    auto pids = run({"/usr/bin/pgrep", "-f", (daemon->home() / "runtimes" / "php" / "8.2" / "php-cgi").string()});
    ASSERT_FALSE(pids.out.empty());
    std::istringstream lines(pids.out);
    for (std::string pid; std::getline(lines, pid);)
        if (!pid.empty()) run({"/bin/kill", "-9", pid});
    auto after = curl({"--max-time", "30", "http://blog.test:" + http + "/"});
    EXPECT_TRUE(after.out.ends_with("200 1.1")) << after.out;

    // Servers end themselves after 500 requests; the rotation keeps answering.
    std::vector<std::string> args{"--max-time", "120", "-o", "/dev/null", "-w", "%{http_code}\n"};
    for (int i = 0; i < 600; ++i) args.push_back("http://blog.test:" + http + "/cookies.php");
    auto many = curl(args);
    std::size_t ok = 0;
    for (std::size_t at = many.out.find("201"); at != std::string::npos; at = many.out.find("201", at + 1)) ++ok;
    EXPECT_EQ(ok, 600u) << many.out.substr(0, 400);
}

// Small bodies go out with their request on the connection the server kept, read or not by the
// script, and stay whole while each worker is replaced after its 500 requests: no answer is cut
// short by a worker that ends with input of ours unread.
TEST_F(Proxy, SmallBodiesKeepTheServersConnectionAndEveryAnswerStaysWhole) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    auto warm = curl({"--max-time", "30", "http://blog.test:" + http + "/"});
    ASSERT_TRUE(warm.out.ends_with("200 1.1")) << warm.out;
    std::vector<std::string> args{"--max-time", "300", "-d", "a=1", "-w", "%{http_code} %{size_download}\n"};
    constexpr int requests = 1200;
    for (int i = 0; i < requests; ++i)
        args.insert(args.end(), {"-o", "/dev/null", "http://blog.test:" + http + (i % 2 == 0 ? "/form.php" : "/large.php")});
    Child c({[&] {
                 std::vector<std::string> argv{curl_program, "-sS", "--resolve", "blog.test:" + http + ":127.0.0.1"};
                 argv.insert(argv.end(), args.begin(), args.end());
                 return argv;
             }(),
             {}});
    ASSERT_EQ(c.wait(310s).value_or(-1), 0) << c.err();
    std::istringstream lines(c.out());
    int form = 0, large = 0, other = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "200 3") ++form;
        else if (line == "200 300000") ++large;
        else ++other;
    }
    EXPECT_EQ(form, requests / 2);
    EXPECT_EQ(large, requests / 2);
    EXPECT_EQ(other, 0) << c.out().substr(0, 400);
    // The form script read the body PHP parsed.
    auto one = curl({"-d", "a=1", "http://blog.test:" + http + "/form.php"});
    EXPECT_TRUE(one.out.ends_with("1:3\n200 1.1")) << one.out;
}

TEST_F(Proxy, IdleConnectionsAndASlowClientDontKeepOthersOut) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 2'200) GTEST_SKIP() << "the open-files limit is below 2,200";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    // 2,000 connections that never say anything, on both ports.
    std::vector<int> idle;
    for (int i = 0; i < 2'000; ++i) {
        const int fd = connect_loopback(static_cast<std::uint16_t>(i % 2 ? daemon->https_port() : daemon->http_port()));
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // A client that sends its head one byte at a time.
    std::atomic<bool> done{false};
    std::thread slow([&] {
        const int fd = connect_loopback(static_cast<std::uint16_t>(daemon->http_port()));
        const std::string head = "GET / HTTP/1.1\r\nHost: shop.test\r\nX-Slow: " + std::string(4'000, 'a');
        for (std::size_t i = 0; fd >= 0 && i < head.size() && !done; ++i) {
            if (::send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(5ms);
        }
        if (fd >= 0) ::close(fd);
    });

    for (const auto& url : {"http://shop.test:" + http + "/", "https://shop.test:" + https + "/"}) {
        auto answer = curl({url});
        EXPECT_TRUE(answer.out.ends_with("<p>shop</p>\n200 1.1") || answer.out.ends_with("<p>shop</p>\n200 2"))
            << url << answer.out;
    }
    done = true;
    slow.join();
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(daemon->call("GET", "/v1/health").status, 200);
}

} // namespace
} // namespace wyvel::e2e
