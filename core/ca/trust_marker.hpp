#pragma once
// The marker "trusted" in the ca folder: the SHA-256 of the authority's certificate text, written
// once the user's system was told to trust it. A marker of an earlier authority no longer counts.

#include "core/base/result.hpp"

#include <filesystem>
#include <string_view>

namespace wyvel::ca {

// Writes the marker for `ca_pem`, or removes it (a missing marker is no failure).
Status mark_ca_trusted(const std::filesystem::path& ca_dir, std::string_view ca_pem, bool trusted);

// Whether the marker, white space at its ends aside, holds the digest of `ca_pem`.
bool ca_is_trusted(const std::filesystem::path& ca_dir, std::string_view ca_pem);

} // namespace wyvel::ca
