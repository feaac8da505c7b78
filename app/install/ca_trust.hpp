#pragma once
// Whether this system trusts the daemon's certificate authority, recognised by the SHA-1 of its
// DER bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

// 40 lowercase hex digits, or nothing when the file holds no PEM certificate.
std::optional<std::string> ca_thumbprint(const std::filesystem::path& pem_file);
// The thumbprints of every certificate in a PEM bundle's text.
std::vector<std::string> bundle_thumbprints(std::string_view pem_text);

// The folder the system's files are set up in: "/" unless a test points the set-up at a prefix
// (QUENLO_SETUP_ROOT, honoured only for a program run by root).
std::filesystem::path setup_root();

// Whether the system store's bundle under `root` holds the certificate of `pem_file`. Blocks.
bool is_ca_trusted(const std::filesystem::path& pem_file, const std::filesystem::path& root = setup_root());

} // namespace wyvel::app
