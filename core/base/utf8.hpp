#pragma once

#include <string>
#include <string_view>

namespace wyvel {

// Valid UTF-8 passes unchanged; each ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Bytes of the named character set ("ISO-8859-1", "windows-1252", ...) as UTF-8, each byte that
// can't be decoded replaced with U+FFFD. No name, or one the system doesn't know, reads as UTF-8.
std::string text_in_charset(std::string_view bytes, std::string_view charset);

// The length of the Unicode White_Space character that starts at `at`, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t at);
// The text without Unicode White_Space at either end.
std::string_view trim_unicode_space(std::string_view text);
// The text without Unicode White_Space at its end.
std::string_view trim_unicode_space_end(std::string_view text);

bool is_utf8(std::string_view bytes);

// Equal when ASCII letters are compared without their case; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t code);

// The scalar that starts at `pos`, moving `pos` past it; an ill-formed byte gives U+FFFD and is
// passed over alone. `pos` must be inside the text.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// How many scalars the text holds, each ill-formed byte counting as one.
std::size_t scalar_count(std::string_view text);

// The first `count` scalars of the text, as its bytes.
std::string first_scalars(std::string_view text, std::size_t count);

// At most `bytes` bytes of the text, without a last character that the limit, or the text's own
// end, cuts short.
std::string_view whole_characters_within(std::string_view text, std::size_t bytes);

} // namespace wyvel
