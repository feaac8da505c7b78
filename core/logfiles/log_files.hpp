#pragma once
// A site's own log files (storage/logs/laravel.log and the like), read in bounded windows: the
// tail, or what was written since an earlier read. The files lie in a folder the site's code
// controls, so no link on the way is ever followed. Everything here blocks.

#include "core/api/records/log_file_records.hpp"
#include "core/base/result.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::logfiles {

inline constexpr std::uint64_t window_bytes = 256 * 1024;
inline constexpr std::size_t head_bytes = 64;
inline constexpr std::size_t line_cap = 8192;

using FileLine = api::LogEvent;
using Cursor = api::LogFileCursor;
using LogFilePage = api::LogFilePage;

// The path (relative, "/"-separated) is not a log file, or a link or folder lies on its way.
struct NotLogFile {
    std::string path;
};
// The file couldn't be read; `missing` when it (or a folder on its way) isn't there.
struct ReadFailure {
    std::string file;
    std::string error;
    bool missing = false;
};
using LogFileError = std::variant<NotLogFile, ReadFailure>;

template <class T>
using LogResult = std::expected<T, LogFileError>;

// One log file a site wrote, as the log viewer offers it.
struct LogFileEntry {
    std::string source;  // file:<site>:<path>
    std::string path;    // relative to the site's folder
    std::uint64_t size = 0;
    std::uint64_t modified_ms = 0;

    bool operator==(const LogFileEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(LogFileEntry, (), (source, path, size, modified_ms))

inline constexpr std::size_t listed_log_files = 20;

// The site's log files directly inside storage/logs, var/log, logs and log, and WordPress's
// debug.log files: the newest first (equal times by path), at most 20. No link is followed, on
// the way or at the end; whatever can't be read is left out.
std::vector<LogFileEntry> list_site_log_files(const std::string& site, const std::filesystem::path& folder);

// storage/logs, var/log, logs or log directly holding "<name>.log", or a WordPress debug.log.
bool is_log_file_path(std::string_view path);

// "file:<site>:<path>": the site and the path, both non-empty.
std::optional<std::pair<std::string, std::string>> parse_file_source(std::string_view source);

// The last lines within the last window; the cursor is after the window's last complete line.
LogResult<LogFilePage> read_log_tail(const std::string& site, const std::filesystem::path& folder,
                                     const std::string& path, std::size_t limit);

// What was written after `cursor`; a file that shrank or whose first bytes changed is read again
// from the top, and more new bytes than a window are skipped with a notice.
LogResult<LogFilePage> read_log_since(const std::string& site, const std::filesystem::path& folder,
                                      const std::string& path, const Cursor& cursor, std::size_t limit);

// Complete lines of `bytes` (the file's bytes from `base`), at most `limit`; the offset after the
// last line taken, and whether a further complete line was left.
struct SplitLines {
    std::vector<FileLine> lines;
    std::uint64_t end = 0;
    bool more = false;
};
SplitLines split_log_lines(std::string_view bytes, std::uint64_t base, const std::string& source,
                           std::optional<std::size_t> limit);

} // namespace wyvel::logfiles
