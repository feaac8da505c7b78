#include "core/proxy/monitoring/resting_text.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace wyvel::proxy {
namespace {

// The text's length leads, so that it unpacks in one call into a buffer of its size.
constexpr std::size_t length_bytes = sizeof(std::uint32_t);

// None when deflating wouldn't make it smaller.
std::optional<std::string> pack_text(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    uLongf room = compressBound(static_cast<uLong>(text.size()));
    std::string packed(length_bytes + room, '\0');
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(packed.data(), &length, length_bytes);
    if (compress2(reinterpret_cast<Bytef*>(packed.data() + length_bytes), &room,
                  reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    if (length_bytes + room >= text.size()) return std::nullopt;
    packed.resize(length_bytes + room);
    // Kept for long: no spare room.
    return std::string(packed);
}

// None when `packed` isn't what pack_text made.
std::optional<std::string> unpack_text(std::string_view packed) {
    if (packed.size() < length_bytes) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, packed.data(), length_bytes);
    std::string text(length, '\0');
    uLongf got = length;
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &got, reinterpret_cast<const Bytef*>(packed.data() + length_bytes),
                   static_cast<uLong>(packed.size() - length_bytes)) != Z_OK ||
        got != length)
        return std::nullopt;
    return text;
}

} // namespace

void pack_body_text(std::optional<std::string>& text, std::string& into) {
    if (!text) return;
    if (auto packed = pack_text(*text)) {
        into = std::move(*packed);
        text.reset();
    }
}

void unpack_body_text(const std::string& packed, std::optional<std::string>& text) {
    if (!packed.empty()) text = unpack_text(packed);
}

} // namespace wyvel::proxy
