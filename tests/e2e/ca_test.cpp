#include "core/base/hash.hpp"
#include "tests/e2e/child.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

constexpr const char* openssl_program = "/usr/bin/openssl";

fs::path socket_of(const fs::path& home) { return home / "run" / "wyveld.sock"; }

struct Run {
    int status;
    std::string out;
};

Run run(std::vector<std::string> argv) {
    Child c({std::move(argv), {}});
    auto status = c.wait(20s).value_or(-1);
    return {status, c.out() + c.err()};
}

Run curl(const fs::path& home, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "10", "--unix-socket", socket_of(home).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(std::move(argv));
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A daemon with its own home, serving the API, and the HTTPS port it bound.
class Daemon {
public:
    Daemon()
        : child_({{WYVELD_PATH},
                  {{"WYVEL_HOME", home_.path().string()},
                   {"WYVEL_LOG", std::nullopt},
                   {"WYVEL_LAUNCHD", std::nullopt},
                   {"WYVEL_DNS_PORT", std::to_string(free_loopback_port())}}}) {
        for (int i = 0; i < 500 && !serving_; ++i) {
            serving_ = fs::exists(socket_of(home())) && curl(home(), {"http://wyveld/v1/health"}).status == 0;
            if (!serving_) std::this_thread::sleep_for(20ms);
        }
        const auto out = child_.out();
        auto at = out.find(" https=");
        if (at != std::string::npos) https_ = std::to_string(std::stoi(out.substr(at + 7)));
    }
    bool serving() const { return serving_ && !https_.empty(); }
    const fs::path& home() const { return home_.path(); }
    std::string address() const { return "127.0.0.1:" + https_; }
    Child& child() { return child_; }

    Run s_client(const std::string& server_name, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{openssl_program, "s_client", "-connect", address(), "-servername", server_name,
                                      "-CAfile", (home() / "ca" / "wyvel-ca.pem").string(), "-verify_return_error"};
        argv.insert(argv.end(), more.begin(), more.end());
        return run(std::move(argv));
    }

private:
    TempDir home_;
    Child child_;
    bool serving_ = false;
    std::string https_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LocalCa, AuthorityServesEachLocalNameItsOwnCertificate) {
    if (!fs::exists(openssl_program)) GTEST_SKIP() << "needs the openssl program";
    Daemon d;
    ASSERT_TRUE(d.serving()) << d.child().out() << d.child().err();
    const auto ca_file = d.home() / "ca" / "wyvel-ca.pem";

    auto x509 = run({openssl_program, "x509", "-in", ca_file.string(), "-noout", "-subject", "-ext",
                     "basicConstraints,nameConstraints"});
    ASSERT_EQ(x509.status, 0) << x509.out;
    for (const char* part : {"subject=CN = Quenlo Local CA, O = Quenlo", "X509v3 Basic Constraints: critical",
                             "CA:TRUE, pathlen:0", "X509v3 Name Constraints: critical", "Permitted:", "DNS:test"})
        EXPECT_TRUE(contains(x509.out, part)) << part << "\n" << x509.out;

    auto shop = d.s_client("Shop.Test.");
    EXPECT_EQ(shop.status, 0) << shop.out;
    EXPECT_TRUE(contains(shop.out, "Verify return code: 0 (ok)")) << shop.out;
    for (const char* name : {"shop.test.pem", "shop.test.key", "shop.test.expires"})
        EXPECT_TRUE(fs::exists(d.home() / "certs" / name)) << name;

    auto verified = run({openssl_program, "verify", "-CAfile", (d.home() / "generated" / "ca-bundle.pem").string(),
                         (d.home() / "certs" / "shop.test.pem").string()});
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_TRUE(contains(verified.out, "shop.test.pem: OK")) << verified.out;

    auto other = d.s_client("shop.other");
    EXPECT_NE(other.status, 0) << other.out;
    EXPECT_TRUE(d.child().wait_for_output(
        "WARN wyveld: no certificate for TLS handshake name=shop.other error=\"shop.other isn't a .test name\""))
        << d.child().out();

    auto escape = d.s_client("../../escape.test");
    EXPECT_NE(escape.status, 0) << escape.out;
    EXPECT_TRUE(d.child().wait_for_output("name=../../escape.test error=")) << d.child().out();
    std::vector<std::string> certs;
    for (const auto& entry : fs::directory_iterator(d.home() / "certs")) certs.push_back(entry.path().filename());
    std::sort(certs.begin(), certs.end());
    EXPECT_EQ(certs, (std::vector<std::string>{"shop.test.expires", "shop.test.key", "shop.test.pem"}));
    EXPECT_FALSE(fs::exists(d.home() / "escape.test.pem"));
    EXPECT_FALSE(fs::exists(d.home().parent_path() / "escape.test.pem"));
}

TEST(LocalCa, HandshakeNegotiatesH2BeforeHttp11) {
    if (!fs::exists(openssl_program)) GTEST_SKIP() << "needs the openssl program";
    Daemon d;
    ASSERT_TRUE(d.serving()) << d.child().out() << d.child().err();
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
        auto out = d.s_client("shop.test", c.offer);
        EXPECT_EQ(out.status, 0) << out.out;
        EXPECT_TRUE(contains(out.out, c.expect)) << c.expect << "\n" << out.out;
    }
    auto old = run({openssl_program, "s_client", "-connect", d.address(), "-servername", "shop.test", "-tls1_1",
                    "-cipher", "DEFAULT:@SECLEVEL=0"});
    EXPECT_NE(old.status, 0) << old.out;
}

TEST(LocalCa, RoutesAnswerTheCertificateAndKeepTheTrustMarker) {
    Daemon d;
    ASSERT_TRUE(d.serving()) << d.child().out() << d.child().err();
    const auto pem = read(d.home() / "ca" / "wyvel-ca.pem");
    const auto marker = d.home() / "ca" / "trusted";

    auto ca = curl(d.home(), {"-i", "http://wyveld/v1/ca"});
    ASSERT_EQ(ca.status, 0);
    EXPECT_TRUE(contains(ca.out, "content-type: text/plain; charset=utf-8") ||
                contains(ca.out, "Content-Type: text/plain; charset=utf-8"))
        << ca.out;
    EXPECT_TRUE(ca.out.ends_with("\r\n\r\n" + pem)) << ca.out;

    auto post = [&](const std::string& body) {
        return curl(d.home(), {"-w", " %{http_code}", "-H", "content-type: application/json", "-d", body,
                               "http://wyveld/v1/setup/trust"});
    };
    EXPECT_EQ(post(R"({"enabled":false})").out, R"({"ok":true} 200)") << "no marker yet";
    EXPECT_EQ(post(R"({"enabled":true})").out, R"({"ok":true} 200)");
    EXPECT_EQ(read(marker), to_hex(sha256(pem)));
    EXPECT_EQ(post(R"({"enabled":false})").out, R"({"ok":true} 200)");
    EXPECT_FALSE(fs::exists(marker));

    fs::create_directory(marker);
    fs::create_directory(marker / "in-the-way");
    auto refused = post(R"({"enabled":true})");
    EXPECT_TRUE(refused.out.ends_with(" 500")) << refused.out;
    EXPECT_TRUE(contains(refused.out, R"({"error":")")) << refused.out;
}

} // namespace
} // namespace wyvel::e2e
