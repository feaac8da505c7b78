#include "core/ca/tls_settings.hpp"

#include "core/base/log.hpp"
#include "core/ca/certified_key.hpp"
#include "core/ca/host_name.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace wyvel::ca {
namespace {

constexpr std::string_view target = "wyveld";

// Named here rather than taken from the system's OpenSSL configuration.
constexpr const char* tls13_suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
constexpr long session_cache_size = 10'000;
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

// Binds each session to the certificate its name is served with, so that a session made for one
// name never resumes under another name's certificate: OpenSSL checks the context on every
// resumption (ticket or cache) and otherwise falls back to a full handshake. Runs before the
// session lookup, which the server name callback does not.
int bind_session_to_certificate(SSL* ssl, int*, void* arg) {
    const unsigned char* ext = nullptr;
    std::size_t left = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &left) != 1) return SSL_CLIENT_HELLO_SUCCESS;
    // A list length, then entries of a type byte and a length-prefixed name.
    if (left < 2 || std::size_t(ext[0] << 8 | ext[1]) != left - 2) return SSL_CLIENT_HELLO_SUCCESS;
    ext += 2;
    left -= 2;
    std::optional<std::string_view> name;
    while (left >= 3) {
        const std::size_t length = std::size_t(ext[1] << 8 | ext[2]);
        if (length > left - 3) break;
        if (ext[0] == TLSEXT_NAMETYPE_host_name) {
            name = std::string_view(reinterpret_cast<const char*>(ext + 3), length);
            break;
        }
        ext += 3 + length;
        left -= 3 + length;
    }
    // Without a usable name the server name callback refuses the handshake and says why.
    if (!name) return SSL_CLIENT_HELLO_SUCCESS;
    auto key = certificate_for_server_name(*static_cast<const LocalCa*>(arg), *name);
    if (!key) return SSL_CLIENT_HELLO_SUCCESS;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static_assert(SSL_MAX_SID_CTX_LENGTH >= 32);
    if (X509_digest((*key)->chain.front().get(), EVP_sha256(), digest, &length) == 1) SSL_set_session_id_context(ssl, digest, length);
    return SSL_CLIENT_HELLO_SUCCESS;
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

// Ticket keys live only in this process: made at start, replaced every hour, the previous one
// still read (and its tickets renewed) for one more hour.
constexpr auto ticket_key_period = std::chrono::hours(1);

struct TicketKey {
    unsigned char name[16];
    unsigned char aes[32];
    unsigned char hmac[32];
    std::chrono::steady_clock::time_point made;
};

} // namespace

class TicketKeys {
public:
    ~TicketKeys() {
        OPENSSL_cleanse(&current_, sizeof current_);
        OPENSSL_cleanse(&previous_, sizeof previous_);
        EVP_CIPHER_free(cipher_);
    }

    bool start() {
        cipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return cipher_ && make(current_, std::chrono::steady_clock::now());
    }

    // The callback's contract: 1 uses the key, 2 uses it and asks for a fresh ticket, 0 declines
    // the ticket (a full handshake), -1 fails the handshake. `renew` asks for a fresh ticket
    // whatever the key.
    int use(unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, bool encrypt, bool renew) {
        TicketKey key;
        bool stale = false;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (now - current_.made >= ticket_key_period) {
                TicketKey next;
                if (!make(next, now)) return -1;
                previous_ = current_;
                have_previous_ = true;
                current_ = next;
            }
            if (encrypt) {
                key = current_;
            } else if (std::memcmp(name, current_.name, sizeof current_.name) == 0) {
                key = current_;
            } else if (have_previous_ && now - previous_.made < 2 * ticket_key_period &&
                       std::memcmp(name, previous_.name, sizeof previous_.name) == 0) {
                key = previous_;
                stale = true;
            } else {
                return 0;
            }
        }
        const int iv_length = EVP_CIPHER_get_iv_length(cipher_);
        if (encrypt) {
            std::memcpy(name, key.name, sizeof key.name);
            if (RAND_bytes(iv, iv_length) != 1) return clean(key, -1);
        }
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.hmac, sizeof key.hmac),
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_MAC_CTX_set_params(mac, params) != 1) return clean(key, -1);
        const int ready = encrypt ? EVP_EncryptInit_ex2(cipher, cipher_, key.aes, iv, nullptr)
                                  : EVP_DecryptInit_ex2(cipher, cipher_, key.aes, iv, nullptr);
        if (ready != 1) return clean(key, -1);
        return clean(key, stale || renew ? 2 : 1);
    }

private:
    static bool make(TicketKey& key, std::chrono::steady_clock::time_point now) {
        key.made = now;
        return RAND_bytes(key.name, sizeof key.name) == 1 && RAND_priv_bytes(key.aes, sizeof key.aes) == 1 &&
               RAND_priv_bytes(key.hmac, sizeof key.hmac) == 1;
    }
    static int clean(TicketKey& key, int result) {
        OPENSSL_cleanse(&key, sizeof key);
        return result;
    }

    std::mutex mutex_;
    TicketKey current_{};
    TicketKey previous_{};
    bool have_previous_ = false;
    EVP_CIPHER* cipher_ = nullptr;
};

namespace {

// The context's app data belongs to Asio (its verify callback, deleted with its context), so the
// ticket keys hang on a slot of their own.
int ticket_keys_slot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

int use_ticket_key(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int encrypt) {
    auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ticket_keys_slot()));
    if (!keys) return -1;
    // TLS 1.3 clients use a ticket once (RFC 8446 §C.4), so a resumed connection must hand out a
    // new one, or the next connection makes a full handshake.
    return keys->use(name, iv, cipher, mac, encrypt == 1, SSL_version(ssl) == TLS1_3_VERSION);
}

} // namespace

TlsSettings::TlsSettings(SSL_CTX* context, std::shared_ptr<const LocalCa> ca, std::unique_ptr<TicketKeys> keys)
    : context_(context), ca_(std::move(ca)), keys_(std::move(keys)) {}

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

    // Resumption: stateless tickets for both versions, and a bounded cache for TLS 1.2 clients that
    // resume by session id.
    auto keys = std::make_unique<TicketKeys>();
    if (!keys->start()) return fail("couldn't make the TLS ticket keys: " + openssl_error_text());
    if (ticket_keys_slot() < 0 || SSL_CTX_set_ex_data(c, ticket_keys_slot(), keys.get()) != 1) return fail("couldn't keep the TLS ticket keys");
    SSL_CTX_set_tlsext_ticket_key_evp_cb(c, use_ticket_key);
    SSL_CTX_set_timeout(c, static_cast<long>(std::chrono::seconds(ticket_key_period).count()));
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(c, session_cache_size);
    SSL_CTX_set_client_hello_cb(c, bind_session_to_certificate, const_cast<LocalCa*>(ca.get()));

    std::shared_ptr<TlsSettings> settings(new TlsSettings(context.release(), std::move(ca), std::move(keys)));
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
