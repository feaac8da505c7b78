#pragma once
// Small text rules shared by the project-file code and its neighbours.

#include "core/base/text/hidden_chars.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wyvel {

// "a", "a and b", "a, b and c"; empty for none.
std::string join_english_list(std::span<const std::string> names);

// The version cut to the parts the service's kind shows: mysql 8.4.3 gives 8.4, postgres 17.2
// gives 17.
std::string short_service_version(std::string_view kind, std::string_view version);

// Below U+0020 or U+007F to U+009F.
inline bool is_control_char(char32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

// "U+001B": upper-case hex, at least four digits.
std::string code_point_text(char32_t code);

// Hidden and control characters written as \u{200B}; invalid UTF-8 bytes as U+FFFD.
std::string escape_for_message(std::string_view text);

// The same walk with the escape of each hidden or control character chosen by `escape`.
std::string escape_hidden_and_control(std::string_view text, std::string (*escape)(char32_t code));

// A reader's error message on one line: lines joined by ", ", trailing dots dropped, made
// visible, then " on line {n}" when the line is known.
std::string line_error_text(std::string_view message, std::optional<std::size_t> line);

// "v22.3.1" gives "22"; none unless the major part is ASCII digits that fit 32 bits.
std::optional<std::string> version_major_text(std::string_view text);

// Unicode white space, ASCII's included.
bool is_white_char(char32_t code);

// Trims ASCII and Unicode white space at both ends.
std::string_view trim_white(std::string_view text);

// The scalar at `pos`, moving past it; an ill-formed byte gives U+FFFD. None at the end.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos);

bool valid_utf8(std::string_view text);

} // namespace wyvel
