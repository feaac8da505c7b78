#pragma once
// The HTTPS listener's one set of TLS server settings: TLS 1.3 and 1.2 with a cipher list of our
// own, no client certificates, ALPN "h2" then "http/1.1", and each handshake's certificate chosen
// from the local authority by the server name. Sessions resume by ticket or from a bounded cache,
// only under the certificate they were made with.

#include "core/base/result.hpp"
#include "core/ca/local_ca.hpp"

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string_view>

namespace wyvel::ca {

class TicketKeys;

class TlsSettings {
public:
    TlsSettings(const TlsSettings&) = delete;
    TlsSettings& operator=(const TlsSettings&) = delete;
    ~TlsSettings();

    // Shared by every connection; read-only once built.
    SSL_CTX* context() const { return context_; }
    const std::shared_ptr<const LocalCa>& authority() const { return ca_; }

private:
    friend Result<std::shared_ptr<const TlsSettings>> tls_server_settings(std::shared_ptr<const LocalCa> ca);
    TlsSettings(SSL_CTX* context, std::shared_ptr<const LocalCa> ca, std::unique_ptr<TicketKeys> keys);

    SSL_CTX* context_;
    std::shared_ptr<const LocalCa> ca_;
    std::unique_ptr<TicketKeys> keys_;
};

// Fails only when OpenSSL can't make a server context at all.
Result<std::shared_ptr<const TlsSettings>> tls_server_settings(std::shared_ptr<const LocalCa> ca);

// The choice of one handshake: nothing without a server name (and nothing logged); otherwise the
// authority's certificate for the name, or nothing after the warning "no certificate for TLS
// handshake" with the name and the error.
CertifiedKeyPtr sni_certificate(const LocalCa& ca, std::optional<std::string_view> server_name);

} // namespace wyvel::ca
