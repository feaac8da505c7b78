#include "core/ca/certificate_profiles.hpp"

#include "core/base/hash.hpp"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace wyvel::ca {
namespace {

constexpr std::int64_t day_seconds = 86'400;
constexpr int serial_bytes = 20;

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, OpensslFree<T, Free>>;

Error openssl_failure(const std::string& what) { return Error(what + ": " + openssl_error_text()); }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first 20 bytes of SHA-256 over the uncompressed public point.
Result<std::array<unsigned char, serial_bytes>> key_digest(EVP_PKEY* key) {
    unsigned char* point = nullptr;
    std::size_t length = EVP_PKEY_get1_encoded_public_key(key, &point);
    if (length == 0) return fail(openssl_failure("couldn't read the public key"));
    auto digest = sha256(std::string_view(reinterpret_cast<const char*>(point), length));
    OPENSSL_free(point);
    std::array<unsigned char, serial_bytes> out{};
    std::copy_n(digest.begin(), serial_bytes, out.begin());
    return out;
}

Status set_serial(X509* certificate, EVP_PKEY* key) {
    auto digest = key_digest(key);
    if (!digest) return fail(std::move(digest.error()));
    (*digest)[0] &= 0x7f;  // a positive INTEGER
    Owned<BIGNUM, BN_free> number(BN_bin2bn(digest->data(), serial_bytes, nullptr));
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> serial(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    if (!serial || X509_set_serialNumber(certificate, serial.get()) != 1)
        return fail(openssl_failure("couldn't set the serial number"));
    return {};
}

Status set_validity(X509* certificate, std::int64_t now, std::int64_t lifetime) {
    if (!ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(now - day_seconds)) ||
        !ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(now + lifetime)))
        return fail(openssl_failure("couldn't set the validity"));
    return {};
}

// As UTF8String without the length table: a host name may be longer than a CN's 64 characters,
// and clients go by the alternative names anyway.
bool add_name_entry(X509_NAME* name, int nid, std::string_view value) {
    return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

Status add_extension(X509* certificate, int nid, void* value, bool critical, const char* what) {
    if (X509_add1_ext_i2d(certificate, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) != 1)
        return fail(openssl_failure(std::string("couldn't add ") + what));
    return {};
}

Owned<GENERAL_NAME, GENERAL_NAME_free> dns_name(std::string_view name) {
    Owned<GENERAL_NAME, GENERAL_NAME_free> general(GENERAL_NAME_new());
    Owned<ASN1_IA5STRING, ASN1_IA5STRING_free> text(ASN1_IA5STRING_new());
    if (!general || !text || ASN1_STRING_set(text.get(), name.data(), static_cast<int>(name.size())) != 1) return nullptr;
    GENERAL_NAME_set0_value(general.get(), GEN_DNS, text.release());
    return general;
}

Status add_key_usage(X509* certificate, std::initializer_list<int> bits) {
    Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
    if (!usage) return fail(openssl_failure("couldn't make the key usage"));
    for (int bit : bits) {
        if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return fail(openssl_failure("couldn't make the key usage"));
    }
    return add_extension(certificate, NID_key_usage, usage.get(), true, "the key usage");
}

Status add_ca_extensions(X509* certificate, EVP_PKEY* key, std::string_view tld) {
    Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> basic(BASIC_CONSTRAINTS_new());
    if (!basic) return fail(openssl_failure("couldn't make the basic constraints"));
    basic->ca = 0xff;
    basic->pathlen = ASN1_INTEGER_new();
    if (!basic->pathlen || ASN1_INTEGER_set(basic->pathlen, 0) != 1)
        return fail(openssl_failure("couldn't make the basic constraints"));
    if (auto s = add_extension(certificate, NID_basic_constraints, basic.get(), true, "the basic constraints"); !s)
        return s;

    // keyCertSign, cRLSign, digitalSignature
    if (auto s = add_key_usage(certificate, {5, 6, 0}); !s) return s;

    Owned<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free> constraints(NAME_CONSTRAINTS_new());
    Owned<GENERAL_SUBTREE, GENERAL_SUBTREE_free> subtree(GENERAL_SUBTREE_new());
    auto base = dns_name(tld);
    if (!constraints || !subtree || !base) return fail(openssl_failure("couldn't make the name constraint"));
    GENERAL_NAME_free(subtree->base);
    subtree->base = base.release();
    constraints->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
    if (!constraints->permittedSubtrees || !sk_GENERAL_SUBTREE_push(constraints->permittedSubtrees, subtree.get()))
        return fail(openssl_failure("couldn't make the name constraint"));
    subtree.release();
    if (auto s = add_extension(certificate, NID_name_constraints, constraints.get(), true, "the name constraint"); !s)
        return s;

    auto digest = key_digest(key);
    if (!digest) return fail(std::move(digest.error()));
    Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> identifier(ASN1_OCTET_STRING_new());
    if (!identifier || ASN1_OCTET_STRING_set(identifier.get(), digest->data(), serial_bytes) != 1)
        return fail(openssl_failure("couldn't make the key identifier"));
    return add_extension(certificate, NID_subject_key_identifier, identifier.get(), false, "the key identifier");
}

Status add_leaf_extensions(X509* certificate, std::string_view host) {
    // digitalSignature, keyEncipherment
    if (auto s = add_key_usage(certificate, {0, 2}); !s) return s;

    Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> purposes(sk_ASN1_OBJECT_new_null());
    ASN1_OBJECT* server_auth = OBJ_nid2obj(NID_server_auth);
    if (!purposes || !server_auth || !sk_ASN1_OBJECT_push(purposes.get(), server_auth))
        return fail(openssl_failure("couldn't make the extended key usage"));
    if (auto s = add_extension(certificate, NID_ext_key_usage, purposes.get(), false, "the extended key usage"); !s)
        return s;

    Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
    if (!names) return fail(openssl_failure("couldn't make the alternative names"));
    for (const auto& name : {std::string(host), "*." + std::string(host)}) {
        auto general = dns_name(name);
        if (!general || !sk_GENERAL_NAME_push(names.get(), general.get()))
            return fail(openssl_failure("couldn't make the alternative names"));
        general.release();
    }
    return add_extension(certificate, NID_subject_alt_name, names.get(), false, "the alternative names");
}

Result<X509Ptr> start_certificate(EVP_PKEY* key, std::int64_t now, std::int64_t lifetime) {
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        X509_set_pubkey(certificate.get(), key) != 1)
        return fail(openssl_failure("couldn't start the certificate"));
    if (auto s = set_serial(certificate.get(), key); !s) return fail(std::move(s.error()));
    if (auto s = set_validity(certificate.get(), now, lifetime); !s) return fail(std::move(s.error()));
    return certificate;
}

Result<std::string> memory_text(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    if (length < 0 || (length > 0 && !data)) return fail("couldn't read the PEM text back");
    // The stored forms use CR LF line ends.
    std::string text;
    text.reserve(static_cast<std::size_t>(length) + static_cast<std::size_t>(length) / 32);
    for (long i = 0; i < length; ++i) {
        if (data[i] == '\n') text += '\r';
        text += data[i];
    }
    return text;
}

Result<BioPtr> reader_of(std::string_view pem) {
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) return fail("the PEM text is too large");
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail(openssl_failure("couldn't read the PEM text"));
    return bio;
}

// Encrypted keys are refused instead of asking a terminal for a password.
int no_password(char*, int, int, void*) { return 0; }

} // namespace

Result<EvpPkeyPtr> generate_p256_key() {
    EvpPkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(openssl_failure("couldn't generate a P-256 key"));
    return key;
}

Result<X509Ptr> build_ca_certificate(EVP_PKEY* key, std::string_view tld, std::int64_t now) {
    if (!is_ascii(tld)) return fail("the top-level domain " + std::string(tld) + " isn't plain ASCII");
    auto certificate = start_certificate(key, now, ca_lifetime_seconds);
    if (!certificate) return certificate;
    X509_NAME* subject = X509_get_subject_name(certificate->get());
    if (!add_name_entry(subject, NID_commonName, ca_common_name) ||
        !add_name_entry(subject, NID_organizationName, ca_organization) ||
        X509_set_issuer_name(certificate->get(), subject) != 1)
        return fail(openssl_failure("couldn't set the authority's name"));
    if (auto s = add_ca_extensions(certificate->get(), key, tld); !s) return fail(std::move(s.error()));
    if (X509_sign(certificate->get(), key, EVP_sha256()) <= 0) return fail(openssl_failure("couldn't sign the authority"));
    return certificate;
}

Result<X509Ptr> build_leaf_certificate(EVP_PKEY* key, const Issuer& issuer, std::string_view host, std::int64_t now) {
    if (!is_ascii(host)) return fail("the name " + std::string(host) + " isn't plain ASCII");
    auto certificate = start_certificate(key, now, leaf_lifetime_seconds);
    if (!certificate) return certificate;
    if (!add_name_entry(X509_get_subject_name(certificate->get()), NID_commonName, host) ||
        X509_set_issuer_name(certificate->get(), X509_get_subject_name(issuer.certificate.get())) != 1)
        return fail(openssl_failure("couldn't set the certificate's names"));
    if (auto s = add_leaf_extensions(certificate->get(), host); !s) return fail(std::move(s.error()));
    if (X509_sign(certificate->get(), issuer.key.get(), EVP_sha256()) <= 0)
        return fail(openssl_failure("couldn't sign the certificate"));
    return certificate;
}

Result<std::string> certificate_pem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return fail(openssl_failure("couldn't write the certificate as PEM"));
    return memory_text(bio.get());
}

Result<std::string> private_key_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return fail(openssl_failure("couldn't write the key as PEM"));
    return memory_text(bio.get());
}

Result<X509Ptr> read_certificate(std::string_view pem) {
    auto bio = reader_of(pem);
    if (!bio) return fail(std::move(bio.error()));
    X509Ptr certificate(PEM_read_bio_X509(bio->get(), nullptr, no_password, nullptr));
    if (!certificate) return fail(openssl_failure("no readable certificate"));
    return certificate;
}

Result<std::vector<X509Ptr>> read_certificates(std::string_view pem) {
    auto bio = reader_of(pem);
    if (!bio) return fail(std::move(bio.error()));
    std::vector<X509Ptr> out;
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio->get(), &name, &header, &data, &length) != 1) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return out;
            }
            return fail(openssl_failure("a damaged PEM block"));
        }
        X509Ptr certificate;
        bool is_certificate = std::strcmp(name, PEM_STRING_X509) == 0;
        if (is_certificate) {
            const unsigned char* p = data;
            certificate.reset(d2i_X509(nullptr, &p, length));
            if (certificate && p != data + length) certificate.reset();
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!is_certificate) continue;
        if (!certificate) return fail(openssl_failure("a damaged certificate"));
        out.push_back(std::move(certificate));
    }
}

Result<EvpPkeyPtr> read_private_key(std::string_view pem) {
    auto bio = reader_of(pem);
    if (!bio) return fail(std::move(bio.error()));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio->get(), nullptr, no_password, nullptr));
    if (!key) return fail(openssl_failure("no readable private key"));
    return key;
}

} // namespace wyvel::ca
