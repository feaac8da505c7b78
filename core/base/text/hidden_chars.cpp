#include "core/base/text/hidden_chars.hpp"

#include "core/base/utf8.hpp"

#include <array>
#include <utility>

namespace wyvel {

bool is_hidden_char(char32_t c) {
    // Fixed on purpose: it must not move with the Unicode version of the machine.
    static constexpr std::array<std::pair<char32_t, char32_t>, 27> ranges{{
        {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
        {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x115f, 0x1160},   {0x17b4, 0x17b5},
        {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
        {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},   {0xfff9, 0xfffb},
        {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
        {0xe0000, 0xe007f}, {0xe0100, 0xe01ef},
    }};
    for (const auto& [low, high] : ranges) {
        if (c < low) return false;
        if (c <= high) return true;
    }
    return false;
}

bool has_hidden_char(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_hidden_char(next_scalar(text, pos))) return true;
    }
    return false;
}

} // namespace wyvel
