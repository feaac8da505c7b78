#pragma once
// The second port some services listen on, a fixed step from their main one.

#include <cstdint>
#include <optional>

namespace wyvel::ports {

// `offset` from `port`: none past 65535; 0 below 0, as a main port of 0 has no neighbour either.
constexpr std::optional<std::uint16_t> companion_port(std::uint16_t port, int offset) {
    const int at = port + offset;
    if (at > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(at < 0 ? 0 : at);
}

} // namespace wyvel::ports
