#pragma once
// Columns of plain-text tables, measured in characters rather than bytes.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace wyvel::cli {

inline std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Fills with spaces to `width` characters; a longer text is never cut.
inline std::string padded(std::string text, std::size_t width) {
    const std::size_t length = code_points(text);
    if (length < width) text.append(width - length, ' ');
    return text;
}

// The same, with the spaces in front.
inline std::string right_aligned(std::string text, std::size_t width) {
    const std::size_t length = code_points(text);
    if (length < width) text.insert(0, width - length, ' ');
    return text;
}

} // namespace wyvel::cli
