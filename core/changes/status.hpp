#pragma once
// A site's uncommitted changes: git's machine-readable status and line counts read into the
// records the changes routes answer, and the path conversions between the site's folder and the
// repository's top level. Blocks.

#include "core/changes/git_run.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::changes {

enum class FileStatus { modified, added, deleted, renamed, untracked, conflict };
enum class Staged { no, partly, yes };

struct ChangedFile {
    std::string path;
    std::optional<std::string> from;
    FileStatus status = FileStatus::modified;
    Staged staged = Staged::no;
    std::optional<std::uint32_t> added, removed;
    bool binary = false;
    std::uint64_t stamp = 0;
};

struct CommitInfo {
    std::string hash;
    std::string subject;
    std::int64_t at = 0;
};

struct ChangesStatus {
    std::string site;
    std::string state = "clean";  // changes, clean, noRepo, noGit, tooMany, untrusted, noBase
    std::optional<std::string> branch, upstream;
    std::optional<std::uint32_t> ahead;
    std::optional<std::string> repo;
    std::string prefix;
    std::vector<ChangedFile> files;
    std::uint64_t added = 0, removed = 0, total = 0;
    std::vector<std::pair<std::string, std::uint64_t>> folders;
    std::optional<CommitInfo> last_commit;
    std::string compare = "uncommitted";
    std::optional<nlohmann::json> base;  // the branch view's base
    std::optional<std::string> note;
};

nlohmann::json changes_status_json(const ChangesStatus& status);
nlohmann::json commit_info_json(const CommitInfo& commit);

struct StatusEntry {
    std::string path;
    std::optional<std::string> from;
    char x = '.', y = '.';
    FileStatus status = FileStatus::modified;
};

struct GitStatus {
    std::vector<StatusEntry> entries;
    std::vector<std::pair<std::string, std::uint64_t>> folders;
    std::optional<std::string> branch, upstream;
    std::optional<std::uint32_t> ahead;
    std::uint64_t total = 0;
    bool has_commit = true;
};

// The output of `status --porcelain=v2 -z --branch`; at most `limit` entries kept, all counted.
GitStatus parse_git_status(std::string_view output, std::string_view prefix, std::size_t limit);

struct LineCounts {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> counts;  // none: binary
};
// The output of `diff --numstat -z`, keyed by the repository path (a rename by its new path).
std::map<std::string, LineCounts> read_numstat(std::string_view output);

// The first part of a changed file's site path ("app/", or a top-level file's own name).
std::string folder_key(std::string_view path, std::string_view prefix);
// The five folders holding the most files, equal counts in byte order.
std::vector<std::pair<std::string, std::uint64_t>> top_folders(const std::map<std::string, std::uint64_t>& counts);
// By folder, then by file name, each in byte order.
void sort_changed_files(std::vector<ChangedFile>& files);

// One "%h%x00%s%x00%ct" line of git log; none when its time isn't a whole number.
std::optional<CommitInfo> read_commit_line(std::string_view line);
std::optional<CommitInfo> last_commit(const GitTool& tool, const fs::path& folder);
// A "%h%x00%s%x00%ct%x00%B" answer: the commit line and its whole message, trimmed; else why not.
std::expected<std::pair<CommitInfo, std::string>, std::string> read_commit_with_message(std::string_view answer);

std::string split_repo_path(std::string_view prefix, std::string_view path);
std::string strip_path_prefix(std::string_view path, std::string_view prefix);

// "/"-separated, relative, no empty, "." or ".." part, no "\".
bool is_safe_relative_path(std::string_view path);

// Size plus 1000003 times the modification time in ms, wrapping; 0 when unreadable.
std::uint64_t file_stamp(const fs::path& path);

// The uncommitted view of the repository holding `folder`.
ChangesResult<ChangesStatus> uncommitted_changes(const fs::path& git, const fs::path& folder, const std::string& site);

// "HEAD", or the empty tree's id when the branch has no commit yet.
ChangesResult<std::string> base_revision(const GitTool& tool, const fs::path& folder, bool has_commit);

// New-path to old-path of every staged rename.
std::map<std::string, std::string> git_path_statuses(const GitTool& tool, const fs::path& folder);

inline constexpr std::size_t status_limit = 10000;

// The NUL-terminated fields of git's -z output, empty ones kept.
std::vector<std::string_view> nul_fields(std::string_view text);

// At most the first `most` bytes of a working-tree file; a link gives its target's text. None for
// a folder or a file that can't be read.
std::optional<std::string> read_working_file(const fs::path& path, std::size_t most = 1u << 20);

std::string_view file_status_text(FileStatus status);

} // namespace wyvel::changes
