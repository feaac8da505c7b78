#pragma once
// How a comment finds its line: anchoring a new comment to a changed file on disk, reading the
// commented files again, and placing each comment where its line's text now is (up to 200 lines
// away), outdated when the text is gone, or resolved when its added line was committed. The
// readers run git and read files: call them on the blocking pool.

#include "core/changes/changes_error.hpp"
#include "core/reviews/comment_store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wyvel::reviews {

namespace fs = std::filesystem;

inline constexpr std::uint64_t commented_file_limit = 1u << 20;
inline constexpr std::uint32_t line_search_distance = 200;

// The new-file numbers of a unified diff's added lines.
std::set<std::uint32_t> added_lines(std::string_view patch);

// The file's lines, split at every LF, when it is a plain file inside the folder, at most 1 MiB,
// without a zero byte in its first 8,192 bytes; none otherwise.
std::optional<std::vector<std::string>> read_text_lines(const fs::path& folder, const std::string& file);
// What a comment remembers of its line: the text without trailing white space, at most 1,000 characters.
std::string line_key(std::string_view line);

struct Anchor {
    std::string line_text;  // at most 1,000 characters
    bool on_change = false;
    std::optional<std::string> head;
};

// None when the line isn't in the file as it is on disk (or the file can't be read as text); the
// changes error when the file isn't one of the changed ones (or its change is binary).
changes::ChangesResult<std::optional<Anchor>> anchor_comment_line(const fs::path& git, const fs::path& folder,
                                                                  const std::string& file, std::uint32_t line);

struct CommentedFile {
    enum class Kind { gone, as_is, text };
    Kind kind = Kind::as_is;
    std::vector<std::string> lines;
    std::set<std::uint32_t> added;
};

struct CommentedFiles {
    std::optional<std::string> head;
    std::map<std::string, CommentedFile> files;
};

// Fails as a whole only when HEAD can't be read.
changes::ChangesResult<CommentedFiles> read_commented_files(const fs::path& git, const fs::path& folder,
                                                            const std::set<std::string>& files);

// The comment's text at distance `d` from line `n`: above first, then below.
std::pair<bool, std::uint32_t> line_at_distance(std::uint32_t n, const std::vector<std::string>& lines,
                                                const std::string& line_text, std::uint32_t d);
std::optional<std::uint32_t> find_comment_line(const std::vector<std::string>& lines, std::uint32_t n,
                                               const std::string& line_text);

struct Placement {
    enum class Kind { nothing, open_at, outdated, resolve_by_commit };
    Kind kind = Kind::nothing;
    std::uint32_t line = 0;  // open_at
};
Placement place_comment(const ChangeComment& comment, const CommentedFile& file, const std::optional<std::string>& head);

// The write a placement needs, when anything changed.
std::optional<CommentSync> comment_change(const ChangeComment& comment, const CommentedFile& file,
                                          const std::optional<std::string>& head);

} // namespace wyvel::reviews
