#pragma once
// The one PEM file of trusted roots handed to the programs the daemon starts: the public roots,
// the platform's trusted roots and, last, the local authority.

#include "core/base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::ca {

// Where the built-in copy of the public roots is read from at run time (the ca-certificates
// package's bundle).
inline constexpr std::string_view public_roots_file = "/etc/ssl/certs/ca-certificates.crt";

struct RootSources {
    std::filesystem::path public_roots{std::string(public_roots_file)};
    // The platform store: SSL_CERT_FILE and the folders of SSL_CERT_DIR when either is set,
    // else OpenSSL's default file and folder.
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
};

// The platform store as the environment names it now.
RootSources root_sources_from_environment();

// One block: the BEGIN line, base64 in lines of 64 characters, the END line, each ending in "\n".
std::string pem_encode_certificate(std::string_view der);
std::string pem_encode_all(const std::vector<std::string>& ders);

// The DER of every readable certificate in `sources`, public roots first, each once. Unreadable
// files and damaged entries are passed over.
std::vector<std::string> load_root_certificates(const RootSources& sources);

// Beside the bundle: what it was built from, so an unchanged bundle isn't built again.
inline constexpr std::string_view bundle_stamp_name = "ca-bundle.sources";

// Writes "generated/ca-bundle.pem" in the data folder, unless it is there already and built from
// the same sources and authority, and answers its path.
Result<std::filesystem::path> write_ca_bundle(const std::filesystem::path& data_dir, std::string_view ca_pem,
                                              const RootSources& sources = root_sources_from_environment());

} // namespace wyvel::ca
