#pragma once
// Checking a publisher's detached OpenPGP signature over a downloaded file against its release key.
// Beyond the cryptographic check, only one binary-document signature of a current format and a
// strong hash, made while the key was valid and not yet expired, is accepted.

#include "core/downloads/install_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::downloads {

// Why a signature is refused, none when it holds. Blocking: it reads the whole file.
std::optional<std::string> openpgp_refusal(std::string_view armoured_key, std::string_view signature_text,
                                           const std::filesystem::path& file);

// The same, with a refusal logged and returned as "{file name}'s signature doesn't match
// {product}'s release key, ..." (Unavailable).
InstallResult<void> verify_openpgp_signature(std::string_view armoured_key, std::string_view signature_text,
                                             const std::filesystem::path& file, std::string_view product);

} // namespace wyvel::downloads
