#include "core/ca/tls_settings.hpp"

#include "core/base/log.hpp"
#include "core/ca/certified_key.hpp"
#include "core/ca/host_name.hpp"

#include <openssl/ssl.h>
#include <openssl/tls1.h>

namespace wyvel::ca {
namespace {

constexpr std::string_view target = "wyveld";

// Named here rather than taken from the system's OpenSSL configuration.
constexpr const char* tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
// Length-prefixed, in order of preference.
constexpr unsigned char alpn_protocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int choose_certificate(SSL* ssl, int* alert, void* arg) {
    const auto& ca = *static_cast<const LocalCa*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto key = sni_certificate(ca, name ? std::optional<std::string_view>(name) : std::nullopt);
    if (!key) {
        *alert = name ? SSL_AD_UNRECOGNIZED_NAME : SSL_AD_HANDSHAKE_FAILURE;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    X509StackPtr rest(sk_X509_new_null());
    for (std::size_t i = 1; rest && i < key->chain.size(); ++i) {
        X509_up_ref(key->chain[i].get());
        if (!sk_X509_push(rest.get(), key->chain[i].get())) {
            X509_free(key->chain[i].get());
            rest.reset();
        }
    }
    if (!rest || SSL_use_cert_and_key(ssl, key->chain.front().get(), key->key.get(), rest.get(), 1) != 1) {
        log::warn(target, "no certificate for TLS handshake",
                  {{"name", printable_name(name)}, {"error", openssl_error_text("couldn't install the certificate")}});
        *alert = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
}

int choose_protocol(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                    unsigned int offered_length, void*) {
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, out_length, alpn_protocols, sizeof alpn_protocols, offered, offered_length) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;  // no common protocol: go on without one
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

TlsSettings::~TlsSettings() { SSL_CTX_free(context_); }

Result<std::shared_ptr<const TlsSettings>> tls_server_settings(std::shared_ptr<const LocalCa> ca) {
    SslCtxPtr context(SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method()));
    if (!context) return fail("couldn't make the TLS server settings: " + openssl_error_text());
    SSL_CTX* c = context.get();
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(c, tls13_suites) != 1 || SSL_CTX_set_cipher_list(c, tls12_ciphers) != 1 ||
        SSL_CTX_set1_groups_list(c, groups) != 1)
        return fail("couldn't set the TLS versions and ciphers: " + openssl_error_text());
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(c, choose_protocol, nullptr);

    std::shared_ptr<TlsSettings> settings(new TlsSettings(context.release(), std::move(ca)));
    SSL_CTX_set_tlsext_servername_callback(settings->context(), choose_certificate);
    SSL_CTX_set_tlsext_servername_arg(settings->context(), const_cast<LocalCa*>(settings->authority().get()));
    return std::shared_ptr<const TlsSettings>(std::move(settings));
}

CertifiedKeyPtr sni_certificate(const LocalCa& ca, std::optional<std::string_view> server_name) {
    if (!server_name) return nullptr;
    auto key = certificate_for_server_name(ca, *server_name);
    if (key) return std::move(*key);
    log::warn(target, "no certificate for TLS handshake", {{"name", printable_name(*server_name)}, {"error", key.error().text()}});
    return nullptr;
}

} // namespace wyvel::ca
