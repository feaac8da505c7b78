#pragma once
// The two certificate profiles the authority signs (itself and a site leaf), and the PEM forms of
// keys and certificates it stores: 64 base64 characters a line, CR LF line ends.

#include "core/base/result.hpp"
#include "core/ca/certified_key.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::ca {

inline constexpr std::string_view ca_common_name = "Quenlo Local CA";
inline constexpr std::string_view ca_organization = "Quenlo";

Result<EvpPkeyPtr> generate_p256_key();

// Self-signed, with the name constraint on `tld`; valid from a day before `now`.
Result<X509Ptr> build_ca_certificate(EVP_PKEY* key, std::string_view tld, std::int64_t now);

// For `host` and "*." + host, signed by `issuer`; valid from a day before `now`.
Result<X509Ptr> build_leaf_certificate(EVP_PKEY* key, const Issuer& issuer, std::string_view host,
                                       std::int64_t now);

Result<std::string> certificate_pem(X509* certificate);
// Unencrypted PKCS #8.
Result<std::string> private_key_pem(EVP_PKEY* key);

// The first certificate of `pem`.
Result<X509Ptr> read_certificate(std::string_view pem);
// Every "CERTIFICATE" block of `pem` in order; other blocks are passed over, a damaged one fails.
Result<std::vector<X509Ptr>> read_certificates(std::string_view pem);
// The first private-key block of `pem`.
Result<EvpPkeyPtr> read_private_key(std::string_view pem);

} // namespace wyvel::ca
