#pragma once
// Checking a minisign signature: the key and the signature files as minisign writes them, each
// wrapped once more in base64 as Quenlo publishes them. Only pre-hashed signatures are accepted.

#include <string>
#include <string_view>

namespace wyvel::downloads {

enum class SignatureCheck { good, bad_key, unreadable_signature, not_signed };

// `key_b64` and `signature_b64`: base64 (standard alphabet, canonical padding; white space around
// it ignored) of the public-key file and of the signature file.
SignatureCheck check_minisign(std::string_view data, std::string_view signature_b64, std::string_view key_b64);

} // namespace wyvel::downloads
