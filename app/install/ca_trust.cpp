#include "app/install/ca_trust.hpp"

#include "core/config/bounded_file.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace wyvel::app {
namespace {

constexpr std::size_t bundle_limit = 16u << 20;

std::string thumbprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(cert, EVP_sha1(), digest, &size)) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

std::vector<std::string> bundle_thumbprints(std::string_view pem_text) {
    std::vector<std::string> out;
    BIO* bio = BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size()));
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (auto t = thumbprint(cert); !t.empty()) out.push_back(std::move(t));
        X509_free(cert);
    }
    BIO_free(bio);
    return out;
}

std::optional<std::string> ca_thumbprint(const std::filesystem::path& pem_file) {
    auto text = config::read_file_bounded(pem_file, 1u << 20);
    if (!text) return std::nullopt;
    auto prints = bundle_thumbprints(*text);
    if (prints.empty()) return std::nullopt;
    return prints.front();
}

std::filesystem::path setup_root() {
    const char* root = std::getenv("QUENLO_SETUP_ROOT");
    if (root && *root && ::getuid() == 0) return root;
    return "/";
}

bool is_ca_trusted(const std::filesystem::path& pem_file, const std::filesystem::path& root) {
    auto print = ca_thumbprint(pem_file);
    if (!print) return false;
    auto bundle = config::read_file_bounded(root / "etc/ssl/certs/ca-certificates.crt", bundle_limit);
    if (!bundle) return false;
    auto prints = bundle_thumbprints(*bundle);
    return std::find(prints.begin(), prints.end(), *print) != prints.end();
}

} // namespace wyvel::app
