#pragma once
// What the notes store reads out of a note's Markdown: tags, [[links]] by title and the pictures it
// names. Nothing is read inside code. Offsets are bytes into the UTF-8 text; lengths are counted
// in characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::notes {

inline constexpr std::size_t max_note_tags = 100;
inline constexpr std::size_t max_note_links = 500;
inline constexpr std::size_t max_tag_chars = 64;
inline constexpr std::size_t max_link_target_chars = 200;
inline constexpr std::string_view image_ref_prefix = "wyvel-image:";

struct NoteMarkup {
    std::vector<std::string> tags;
    std::vector<std::string> links;
    std::vector<std::string> images;
};

// Half-open [start, end).
struct CodeRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct LinkOccurrence {
    std::size_t start = 0;         // the opening [[
    std::size_t end = 0;           // just past the closing ]]
    std::size_t target_start = 0;  // the raw target, up to the first | or the ]]
    std::size_t target_end = 0;
};

// Words split at Unicode White_Space, joined by one space, fully lower-cased.
std::string make_title_key(std::string_view text);
// Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view text);
// The first `n` characters.
std::string_view first_chars(std::string_view text, std::size_t n);

// 64 lower-case hex digits, a dot and png, jpg, gif or webp.
bool is_note_image_name(std::string_view name);

std::vector<CodeRange> find_code_ranges(std::string_view text);
std::vector<LinkOccurrence> find_note_links(std::string_view text, const std::vector<CodeRange>& code);
// Every tag candidate in text order: the offset of its # and the lower-cased tag.
std::vector<std::pair<std::size_t, std::string>> read_note_tags(std::string_view text);
// The tag a # at the very start of `word` opens, if any.
std::optional<std::string> leading_tag(std::string_view word);

NoteMarkup parse_note_markup(std::string_view text);

// The body with every link to `old_key` retargeted to `new_title`; nothing when no link changes
// or the new title can't stand inside a link.
std::optional<std::string> rewrite_note_links(std::string_view body, std::string_view old_key,
                                              std::string_view new_title);

} // namespace wyvel::notes
