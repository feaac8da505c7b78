#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wyvel {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

// Lower-case hex, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

} // namespace wyvel
