#include "core/base/hash.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::e2e {
namespace {

constexpr const char* openssl_program = "/usr/bin/openssl";

using testing::read_file;

struct Run {
    int status;
    std::string out;
};

Run run(std::vector<std::string> argv) {
    Child c({std::move(argv), {}});
    auto status = c.wait(20s).value_or(-1);
    return {status, c.out() + c.err()};
}

std::string https_address(const TestDaemon& d) { return "127.0.0.1:" + std::to_string(d.https_port()); }

Run s_client(const TestDaemon& d, const std::string& server_name, std::vector<std::string> more = {}) {
    std::vector<std::string> argv{openssl_program, "s_client", "-connect", https_address(d), "-servername", server_name,
                                  "-CAfile", (d.home() / "ca" / "wyvel-ca.pem").string(), "-verify_return_error"};
    argv.insert(argv.end(), more.begin(), more.end());
    return run(std::move(argv));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LocalCa, AuthorityServesEachLocalNameItsOwnCertificate) {
    if (!fs::exists(openssl_program)) GTEST_SKIP() << "needs the openssl program";
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_NE(d.https_port(), 0);
    const auto ca_file = d.home() / "ca" / "wyvel-ca.pem";

    auto x509 = run({openssl_program, "x509", "-in", ca_file.string(), "-noout", "-subject", "-ext",
                     "basicConstraints,nameConstraints"});
    ASSERT_EQ(x509.status, 0) << x509.out;
    for (const char* part : {"subject=CN = Quenlo Local CA, O = Quenlo", "X509v3 Basic Constraints: critical",
                             "CA:TRUE, pathlen:0", "X509v3 Name Constraints: critical", "Permitted:", "DNS:test"})
        EXPECT_TRUE(contains(x509.out, part)) << part << "\n" << x509.out;

    auto shop = s_client(d, "Shop.Test.");
    EXPECT_EQ(shop.status, 0) << shop.out;
    EXPECT_TRUE(contains(shop.out, "Verify return code: 0 (ok)")) << shop.out;
    for (const char* name : {"shop.test.pem", "shop.test.key", "shop.test.expires"})
        EXPECT_TRUE(fs::exists(d.home() / "certs" / name)) << name;

    auto verified = run({openssl_program, "verify", "-CAfile", (d.home() / "generated" / "ca-bundle.pem").string(),
                         (d.home() / "certs" / "shop.test.pem").string()});
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_TRUE(contains(verified.out, "shop.test.pem: OK")) << verified.out;

    auto other = s_client(d, "shop.other");
    EXPECT_NE(other.status, 0) << other.out;
    EXPECT_TRUE(d.process().wait_for_output(
        "WARN wyveld: no certificate for TLS handshake name=shop.other error=\"shop.other isn't a .test name\""))
        << d.process().out();

    // The bare top-level name: its leaf would be valid for every site.
    auto top = s_client(d, "test");
    EXPECT_NE(top.status, 0) << top.out;
    EXPECT_TRUE(d.process().wait_for_output("name=test error=\"test isn't a .test name\"")) << d.process().out();

    auto escape = s_client(d, "../../escape.test");
    EXPECT_NE(escape.status, 0) << escape.out;
    EXPECT_TRUE(d.process().wait_for_output("name=../../escape.test error=")) << d.process().out();
    std::vector<std::string> certs;
    for (const auto& entry : fs::directory_iterator(d.home() / "certs")) certs.push_back(entry.path().filename());
    std::sort(certs.begin(), certs.end());
    EXPECT_EQ(certs, (std::vector<std::string>{"shop.test.expires", "shop.test.key", "shop.test.pem"}));
    EXPECT_FALSE(fs::exists(d.home() / "escape.test.pem"));
    EXPECT_FALSE(fs::exists(d.home().parent_path() / "escape.test.pem"));
}

TEST(LocalCa, HandshakeNegotiatesH2BeforeHttp11) {
    if (!fs::exists(openssl_program)) GTEST_SKIP() << "needs the openssl program";
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_NE(d.https_port(), 0);
    struct Case {
        std::vector<std::string> offer;
        std::string expect;
    };
    const Case cases[] = {
        {{"-alpn", "h2,http/1.1"}, "ALPN protocol: h2"},
        {{"-alpn", "http/1.1"}, "ALPN protocol: http/1.1"},
        {{}, "No ALPN negotiated"},
    };
    for (const auto& c : cases) {
        auto out = s_client(d, "shop.test", c.offer);
        EXPECT_EQ(out.status, 0) << out.out;
        EXPECT_TRUE(contains(out.out, c.expect)) << c.expect << "\n" << out.out;
    }
    auto old = run({openssl_program, "s_client", "-connect", https_address(d), "-servername", "shop.test", "-tls1_1",
                    "-cipher", "DEFAULT:@SECLEVEL=0"});
    EXPECT_NE(old.status, 0) << old.out;
}

TEST(LocalCa, HandshakesResumeUnderTheirOwnNameOnly) {
    if (!fs::exists(openssl_program)) GTEST_SKIP() << "needs the openssl program";
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_NE(d.https_port(), 0);
    for (const std::string version : {"-tls1_3", "-tls1_2"}) {
        const auto session = (d.home() / ("session" + version + ".pem")).string();
        // TLS 1.3 tickets come after the handshake: ask for a page and read to its end.
        auto first = run({"/bin/sh", "-c",
                          "printf 'GET / HTTP/1.1\\r\\nHost: shop.test\\r\\nConnection: close\\r\\n\\r\\n' | " +
                              std::string(openssl_program) + " s_client -ign_eof -connect " + https_address(d) +
                              " -servername shop.test " + version + " -sess_out " + session});
        ASSERT_TRUE(contains(first.out, "New, TLSv1.")) << version << "\n" << first.out;
        ASSERT_TRUE(fs::exists(session)) << first.out;

        auto again = s_client(d, "shop.test", {version, "-sess_in", session});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(contains(again.out, "Reused, TLSv1.")) << version << "\n" << again.out;

        // Another name must get a full handshake with its own certificate.
        auto other = s_client(d, "blog.test", {version, "-sess_in", session});
        EXPECT_EQ(other.status, 0) << other.out;
        EXPECT_TRUE(contains(other.out, "New, TLSv1.")) << version << "\n" << other.out;
        EXPECT_TRUE(contains(other.out, "subject=CN = blog.test")) << other.out;
        EXPECT_TRUE(contains(other.out, "Verify return code: 0 (ok)")) << other.out;
    }
}

TEST(LocalCa, RoutesAnswerTheCertificateAndKeepTheTrustMarker) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_NE(d.https_port(), 0);
    const auto pem = read_file(d.home() / "ca" / "wyvel-ca.pem");
    const auto marker = d.home() / "ca" / "trusted";

    auto ca = d.curl({"-i", "http://wyveld/v1/ca"});
    ASSERT_EQ(ca.exit, 0);
    EXPECT_TRUE(contains(ca.out, "content-type: text/plain; charset=utf-8") ||
                contains(ca.out, "Content-Type: text/plain; charset=utf-8"))
        << ca.out;
    EXPECT_TRUE(ca.out.ends_with("\r\n\r\n" + pem)) << ca.out;

    auto post = [&](const std::string& body) {
        auto answer = d.call("POST", "/v1/setup/trust", body);
        return answer.body + " " + std::to_string(answer.status);
    };
    EXPECT_EQ(post(R"({"enabled":false})"), R"({"ok":true} 200)") << "no marker yet";
    EXPECT_EQ(post(R"({"enabled":true})"), R"({"ok":true} 200)");
    EXPECT_EQ(read_file(marker), to_hex(sha256(pem)));
    EXPECT_EQ(post(R"({"enabled":false})"), R"({"ok":true} 200)");
    EXPECT_FALSE(fs::exists(marker));

    fs::create_directory(marker);
    fs::create_directory(marker / "in-the-way");
    auto refused = post(R"({"enabled":true})");
    EXPECT_TRUE(refused.ends_with(" 500")) << refused;
    EXPECT_TRUE(contains(refused, R"({"error":")")) << refused;
}

TEST(LocalCa, LeavesOfNamesNoSiteUsesAreKeptToTheNewestFew) {
    // More stored leaves than are kept, each a minute older than the one before.
    constexpr int stored = 310;
    TempFolder home;
    fs::create_directories(home.path() / "certs");
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < stored; ++i) {
        const auto base = (home.path() / "certs" / ("name" + std::to_string(i) + ".test")).string();
        for (const char* suffix : {".pem", ".key", ".expires"}) std::ofstream(base + suffix) << "x";
        fs::last_write_time(base + ".expires", now - std::chrono::minutes(i));
    }
    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("removed certificates no site uses removed=10")) << d.process().out();
    for (int i = 0; i < stored; ++i) {
        EXPECT_EQ(fs::exists(d.home() / "certs" / ("name" + std::to_string(i) + ".test.pem")), i < 300) << i;
    }
}

} // namespace
} // namespace wyvel::e2e
