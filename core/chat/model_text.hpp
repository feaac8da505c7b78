#pragma once
// Text that came from a model or a repository, made safe to keep or to put in a prompt.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace wyvel::chat {

// U+0000-U+001F and U+007F-U+009F.
bool is_control_char(char32_t c);
// Without hidden characters, and how many there were.
std::pair<std::string, std::size_t> without_hidden_chars(std::string_view text);
// Without hidden characters and without control characters but tab and line feed.
std::string clean_model_text(std::string_view text);

} // namespace wyvel::chat
