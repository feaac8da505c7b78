#pragma once
// The text side of the notes list: a search text split into tag filters and a full-text query, the
// word patterns of the substring search, and the one-line plain text that lists show.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::notes {

struct ParsedQuery {
    std::vector<std::string> tags;
    // Each word quoted as an FTS5 string (quotes doubled) and taken as a prefix; never raw input.
    std::optional<std::string> full_text;
};
ParsedQuery parse_note_query(std::string_view text);

// True for a word searched as text: not a #tag, and not a lone run of signs after a #.
bool is_text_word(std::string_view word);

// The LIKE patterns of the substring search, escaped for ESCAPE '\', one per word searched.
std::vector<std::string> like_patterns(std::string_view text);

// Links and pictures reduced, emphasis and backticks dropped, white space collapsed.
std::string note_plain_text(std::string_view markdown);

// The first line of the body that says something, made plain and cut to 160 characters.
std::string body_snippet(std::string_view body);

} // namespace wyvel::notes
