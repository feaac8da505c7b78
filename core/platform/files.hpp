#pragma once
// Private files and folders, and writes that never leave a file half-written. All of these
// block; code on the runtime calls them through run_blocking.

#include "core/base/result.hpp"
#include "core/base/time.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::platform {

// Restricts a folder to 0700 or a file to 0600. Never fails: a problem is logged as a warning
// and the mode stays as it was.
void make_private(const std::filesystem::path& path, bool is_folder);

// Creates `path` (and missing parents, new ones 0700) when it is missing, then makes sure it is
// a real folder of the current user that nobody else can enter, tightening a looser mode.
Status ensure_private_dir(const std::filesystem::path& path);

// How rename_retrying waits out a file that is briefly busy.
struct RenameRetry {
    int attempts = 10;
    std::chrono::milliseconds wait{50};
    // The rename itself; tests stand a busy file in here.
    int (*call)(const char* from, const char* to) = &::rename;
};

// Renames `from` over `to`, replacing a file there. Only "busy" failures are retried.
Status rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                       const RenameRetry& retry = {});

// Replaces `path` with `bytes` through a temporary file beside it, fsync and rename. On failure
// the old file is untouched and the temporary file is gone. A new file gets `new_file_mode`
// (private unless asked); an existing one keeps its permission bits. A link at `path` is
// replaced, never written through. Missing folders on the way are made unless `make_folders` is
// off (a path the user named: a missing folder is then a failure).
Status write_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode = 0600,
                        bool make_folders = true);
// write_atomically unless `path` already holds exactly `bytes`: a file that stays the same keeps
// its modification time, and nothing that watches it wakes.
Status write_if_changed(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode = 0600);
// write_if_changed for a file the daemon makes again at every start from what it holds: still
// replaced whole, but not flushed to disk, since a copy that a crash cut short differs from the
// text and is written again at the next start. Two flushes a file were most of a warm start.
Status write_generated_file(const std::filesystem::path& path, std::string_view bytes, unsigned new_file_mode = 0600);

// Removes what write_atomically left behind in `root` and its folders down to `depth` levels
// (symbolic links not followed): temporary files of processes that no longer run, or of this
// very process, so it is called at start before anything is written. Answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& root, int depth);

// A folder the user typed: only a leading "~/" stands for the home folder ($HOME); "~" alone or
// "~\\" stay as they are.
std::filesystem::path expand_home_prefix(const std::string& text);

// The longest path text the system takes (PATH_MAX less its terminating NUL).
inline constexpr std::size_t max_path_bytes = 4095;

// Why outside text can't be used as a path or a program argument: a NUL byte, which would cut it
// short at the system call, or more than max_path_bytes. Nothing when it can. The sentence names
// the text as `what` ("The folder's path") and never quotes it.
std::optional<std::string> path_text_problem(std::string_view what, std::string_view text);
// The NUL check alone, for arguments and environment values.
std::optional<std::string> argument_text_problem(std::string_view what, std::string_view text);

// A free name beside `path` to move a damaged file to: "NAME.TAG-SECONDS", then "-2", "-3"...
// Creates nothing.
std::filesystem::path set_aside_path(const std::filesystem::path& path, std::string_view tag,
                                     std::int64_t seconds = now_ms() / 1000);

} // namespace wyvel::platform
