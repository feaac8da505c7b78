#pragma once
// Diffs handed to a model: a range of a file's lines, a cut to a size, one diff per file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::agent_tools {

struct HunkHeader {
    std::uint32_t old_start = 0, old_count = 1, new_start = 0, new_count = 1;
};
std::optional<HunkHeader> read_hunk_header(std::string_view line);

// Pieces that start before every line beginning with `prefix`; together the whole text.
std::vector<std::string_view> split_at_line_prefix(std::string_view text, std::string_view prefix);
// At most `limit` characters, cut between hunks where it can.
std::pair<std::string, bool> cut_diff_to_hunks(std::string_view diff, std::uint64_t limit);
std::string parse_diff_header_paths(std::string_view diff);
// Git's C-style quoting undone; a text that isn't quoted comes back as it is.
std::string unquote_git_path(std::string_view text);
// The path of a "--- " or "+++ " line below `prefix` ("a/" or "b/"); none for /dev/null.
std::optional<std::string> header_path(std::string_view line, std::string_view marker, std::string_view prefix);
// One file's section of a whole patch, found by its path as written or with its hidden characters
// marked; cut only when the patch was and it is the last section.
std::optional<std::pair<std::string, bool>> file_section(std::string_view patch, bool patch_cut, std::string_view path);

std::string diff_lines_in_range(std::string_view diff, std::uint32_t start, std::uint32_t end);
std::pair<std::string, bool> fit_diff_to_budget(std::string_view diff, std::uint64_t budget);
bool first_left_out_line_too_long(std::string_view diff, std::size_t kept, std::uint64_t cap);
std::string lines_text(std::uint32_t start, std::uint32_t end);
std::vector<std::pair<std::string, std::string>> split_diff_by_file(std::string_view patch);

// What stands instead of a diff that has no text to show.
std::optional<std::string> change_note_text(const nlohmann::json& file_diff);
std::string cut_to_200_chars(std::string_view text);

} // namespace wyvel::agent_tools
