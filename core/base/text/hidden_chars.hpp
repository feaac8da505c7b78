#pragma once
// Characters that are not seen when a text is shown and so can hide text from its reader: one
// fixed set for branch names, project files and the marking of outside text.

#include <string_view>

namespace wyvel {

// True exactly for the fixed set; control characters are not in it.
bool is_hidden_char(char32_t code);

// Whether the UTF-8 text holds a hidden character; ill-formed bytes count as U+FFFD, which isn't one.
bool has_hidden_char(std::string_view text);

} // namespace wyvel
