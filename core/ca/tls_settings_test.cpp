#include "core/ca/tls_settings.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/ca/certificate_profiles.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>


namespace wyvel::ca {
namespace {

namespace fs = std::filesystem;

using SessionPtr = std::shared_ptr<SSL_SESSION>;

struct Client {
    std::optional<std::string> server_name;
    std::vector<unsigned char> alpn;  // wire form; empty offers none
    int max_version = 0;
    SessionPtr resume = nullptr;  // offered for resumption
    bool no_tickets = false;  // resume by session id from the server's cache instead
};

struct Outcome {
    bool done = false;
    std::string alpn;
    std::string peer_subject;
    long verify = -1;
    bool reused = false;
    SessionPtr session;  // what the client may resume next
};

// One handshake in memory between a client and a server of `settings`.
Outcome handshake(const TlsSettings& settings, const std::string& ca_pem, const Client& client) {
    SslCtxPtr client_ctx(SSL_CTX_new(TLS_client_method()));
    if (client.max_version) {
        SSL_CTX_set_security_level(client_ctx.get(), 0);
        SSL_CTX_set_cipher_list(client_ctx.get(), "DEFAULT:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(client_ctx.get(), TLS1_VERSION);
        SSL_CTX_set_max_proto_version(client_ctx.get(), client.max_version);
    }
    auto root = read_certificate(ca_pem);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx.get()), root->get());
    SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (client.no_tickets) SSL_CTX_set_options(client_ctx.get(), SSL_OP_NO_TICKET);

    SslPtr c(SSL_new(client_ctx.get())), s(SSL_new(settings.context()));
    BIO *cb = nullptr, *sb = nullptr;
    BIO_new_bio_pair(&cb, 0, &sb, 0);
    SSL_set_bio(c.get(), cb, cb);
    SSL_set_bio(s.get(), sb, sb);
    SSL_set_connect_state(c.get());
    SSL_set_accept_state(s.get());
    if (client.server_name) {
        SSL_set_tlsext_host_name(c.get(), client.server_name->c_str());
        auto host = *client.server_name;
        if (host.ends_with('.')) host.pop_back();
        SSL_set1_host(c.get(), host.c_str());
    }
    if (client.resume) SSL_set_session(c.get(), client.resume.get());
    if (!client.alpn.empty()) SSL_set_alpn_protos(c.get(), client.alpn.data(), static_cast<unsigned>(client.alpn.size()));

    Outcome out;
    auto waiting = [](SSL* ssl, int result) {
        int error = SSL_get_error(ssl, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    };
    for (int round = 0; round < 50 && !out.done; ++round) {
        int cr = SSL_do_handshake(c.get());
        int sr = SSL_do_handshake(s.get());
        if (cr == 1 && sr == 1) out.done = true;
        else if ((cr != 1 && !waiting(c.get(), cr)) || (sr != 1 && !waiting(s.get(), sr))) break;
    }
    if (out.done) {
        // TLS 1.3 tickets come after the handshake.
        char byte;
        SSL_read(c.get(), &byte, 1);
    }
    ERR_clear_error();
    if (!out.done) return out;
    // Ended cleanly: OpenSSL forgets the session of a connection dropped mid-way.
    SSL_set_shutdown(c.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_set_shutdown(s.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    out.reused = SSL_session_reused(c.get()) == 1;
    out.session = SessionPtr(SSL_get1_session(c.get()), SSL_SESSION_free);
    const unsigned char* protocol = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(c.get(), &protocol, &length);
    out.alpn.assign(reinterpret_cast<const char*>(protocol), length);
    if (X509* peer = SSL_get0_peer_certificate(c.get())) {
        char line[256];
        X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
        out.peer_subject = line;
    }
    out.verify = SSL_get_verify_result(c.get());
    return out;
}

const std::vector<unsigned char> h2_and_http11 = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
const std::vector<unsigned char> http11_only = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

class TlsSettingsTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        auto made = create_ca(dir / "ca", dir / "certs", "test");
        ASSERT_TRUE(made) << made.error().text();
        ca = *made;
        auto built = tls_server_settings(ca);
        ASSERT_TRUE(built) << built.error().message();
        settings = *built;
    }
    bool certs_empty() const { return fs::is_empty(dir / "certs"); }

    std::shared_ptr<const LocalCa> ca;
    std::shared_ptr<const TlsSettings> settings;
};

TEST_F(TlsSettingsTest, ServesTheNamedSiteAndPrefersH2) {
    struct Case {
        std::vector<unsigned char> offered;
        std::string chosen;
    };
    const Case cases[] = {{h2_and_http11, "h2"}, {http11_only, "http/1.1"}, {{}, ""}};
    for (const auto& c : cases) {
        auto out = handshake(*settings, ca->ca_pem, {"Shop.Test.", c.offered});
        ASSERT_TRUE(out.done) << c.chosen;
        EXPECT_EQ(out.alpn, c.chosen);
        EXPECT_EQ(out.peer_subject, "/CN=shop.test");
        EXPECT_EQ(out.verify, X509_V_OK) << X509_verify_cert_error_string(out.verify);
    }
    EXPECT_TRUE(fs::exists(dir / "certs" / "shop.test.pem"));
}

TEST_F(TlsSettingsTest, HandshakesWithoutACertificateFail) {
    EXPECT_FALSE(handshake(*settings, ca->ca_pem, {std::nullopt, h2_and_http11}).done) << "no server name";
    EXPECT_FALSE(handshake(*settings, ca->ca_pem, {"shop.other", h2_and_http11}).done);
    EXPECT_FALSE(handshake(*settings, ca->ca_pem, {"../../escape.test", h2_and_http11}).done);
    EXPECT_TRUE(certs_empty());
    EXPECT_FALSE(fs::exists(dir / "escape.test.pem"));
    EXPECT_EQ(sni_certificate(*ca, std::nullopt), nullptr);
}

TEST_F(TlsSettingsTest, RefusesTls11AndOlder) {
    EXPECT_FALSE(handshake(*settings, ca->ca_pem, {"shop.test", {}, TLS1_1_VERSION}).done);
    auto twelve = handshake(*settings, ca->ca_pem, {"shop.test", {}, TLS1_2_VERSION});
    EXPECT_TRUE(twelve.done);
    EXPECT_EQ(twelve.verify, X509_V_OK);
}

TEST_F(TlsSettingsTest, SessionsResumeOnlyUnderTheirOwnCertificate) {
    struct Case {
        const char* label;
        int max_version;
        bool no_tickets;
    };
    const Case cases[] = {{"TLS 1.3 ticket", TLS1_3_VERSION, false},
                          {"TLS 1.2 ticket", TLS1_2_VERSION, false},
                          {"TLS 1.2 session cache", TLS1_2_VERSION, true}};
    for (const auto& c : cases) {
        auto first = handshake(*settings, ca->ca_pem, {"shop.test", {}, c.max_version, nullptr, c.no_tickets});
        ASSERT_TRUE(first.done) << c.label;
        ASSERT_TRUE(first.session) << c.label;
        EXPECT_FALSE(first.reused) << c.label;

        auto again = handshake(*settings, ca->ca_pem, {"shop.test", {}, c.max_version, first.session, c.no_tickets});
        ASSERT_TRUE(again.done) << c.label;
        EXPECT_TRUE(again.reused) << c.label;

        // Left to itself OpenSSL resumes whatever session the client offers, whatever the name.
        auto other = handshake(*settings, ca->ca_pem, {"blog.test", {}, c.max_version, first.session, c.no_tickets});
        ASSERT_TRUE(other.done) << c.label;
        EXPECT_FALSE(other.reused) << c.label;
        EXPECT_EQ(other.peer_subject, "/CN=blog.test") << c.label;
        EXPECT_EQ(other.verify, X509_V_OK) << c.label;
    }
}

TEST_F(TlsSettingsTest, EachStartMakesItsOwnTicketKeys) {
    auto first = handshake(*settings, ca->ca_pem, {"shop.test", {}, TLS1_3_VERSION});
    ASSERT_TRUE(first.session);
    auto restarted = tls_server_settings(ca);
    ASSERT_TRUE(restarted);
    auto elsewhere = handshake(**restarted, ca->ca_pem, {"shop.test", {}, TLS1_3_VERSION, first.session});
    ASSERT_TRUE(elsewhere.done);
    EXPECT_FALSE(elsewhere.reused);
}

} // namespace
} // namespace wyvel::ca
