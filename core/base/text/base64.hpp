#pragma once
// Standard base64 (RFC 4648, "+" and "/", "=" padding), read strictly: only the canonical form
// of some bytes is accepted, so one text always means one picture or key.

#include <expected>
#include <string>
#include <string_view>

namespace wyvel {

std::string base64_encode(std::string_view bytes);
// The bytes, or a description of the first fault.
std::expected<std::string, std::string> base64_decode_strict(std::string_view text);

} // namespace wyvel
