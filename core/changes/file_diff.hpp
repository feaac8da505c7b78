#pragma once
// One changed file's diff as the changes screen shows it (text, binary, only line endings, only
// white space, only the mode, only a rename, empty or too large) and the site's whole patch. Blocks.

#include "core/changes/status.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::changes {

struct DiffOptions {
    std::optional<std::uint32_t> context;
    bool ignore_whitespace = false;
    bool full = false;
};

struct FileDiff {
    std::string path;
    std::string kind = "text";  // text, binary, lineEndings, whitespace, mode, rename, tooLarge, empty
    std::string patch;
    bool truncated = false;
    std::optional<std::uint64_t> old_size, new_size;
    std::optional<std::string> old_mode, new_mode;
};

nlohmann::json file_diff_json(const FileDiff& diff);

inline constexpr std::size_t patch_cap = 8u << 20;
inline constexpr std::uint64_t diff_size_limit = 1u << 20;

// Keeps at most 8 MiB, cut after the last line end before the limit.
std::pair<std::string, bool> cap_patch(std::string text);
bool looks_binary(std::string_view bytes);
// The patch of a file git doesn't track yet; nothing for an empty one.
std::string new_file_hunk(std::string_view path, std::string_view text);
// The same as a section of a whole patch, where an empty file still has its header.
std::string new_file_diff(std::string_view path, std::string_view text);

// The diff of the pathspecs between `base` and `second` (the working tree when none) as `diff` shows it.
ChangesResult<FileDiff> file_diff_body(const GitTool& tool, const fs::path& folder, const std::string& base,
                                       const std::optional<std::string>& second, const std::vector<std::string>& pathspecs,
                                       const DiffOptions& options, FileDiff diff);

ChangesResult<FileDiff> file_diff(const fs::path& git, const fs::path& folder, const std::string& path,
                                  const DiffOptions& options);

// Every uncommitted change of the site as one patch, at most 8 MiB.
ChangesResult<std::string> site_patch(const fs::path& git, const fs::path& folder);

struct StagedPatch {
    std::string summary;  // git's --stat at 200 columns
    std::string patch;    // at most 8 MiB; submodules left out
};
// What the site would commit now, against HEAD or the empty tree before the first commit.
ChangesResult<StagedPatch> staged_patch(const fs::path& git, const fs::path& folder);

} // namespace wyvel::changes
