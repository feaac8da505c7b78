/*
 * Lists a site's log files in a few fixed places and reads them as pages of lines. A path is
 * checked by its text, then opened folder by folder, and later size checks and reads use that one
 * descriptor. Each page ends with a cursor: the byte offset reading reached and a digest of the
 * file's first bytes. The next read compares both with the file to tell added lines from a cleared
 * or replaced file. A file line's seq is its byte offset plus one.
 */
#include "core/logfiles/log_files.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace wyvel::logfiles {
namespace {

namespace fs = std::filesystem;

using platform::UniqueFd;

// Empty pieces are kept, so "a//b" gives "a", "" and "b" and is_log_file_path can refuse it. There
// is at least one piece even for empty text, which makes back() valid for callers. The views point
// into `path` and must not outlive it.
std::vector<std::string_view> pieces_of(std::string_view path) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}

ReadFailure failure(const fs::path& file, int error) {
    return {file.string(), std::strerror(error), error == ENOENT};
}

// Walks from the site folder one name at a time without following a link, so nothing swapped in
// on the way can lead out of the folder. The last folder is opened with `mode` (O_PATH, or
// O_RDONLY to list it); a failure is its errno (ELOOP or ENOTDIR for a link or a file).
std::expected<UniqueFd, int> open_folders(const fs::path& folder, const std::vector<std::string_view>& pieces, int mode) {
    // There is no O_NOFOLLOW here, so the site folder itself may be a link; only the names below
    // it may not.
    UniqueFd dir(::open(folder.c_str(), (pieces.empty() ? mode : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(errno);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string name(pieces[i]);
        // Folders on the way are opened with O_PATH, which needs no read permission on them; only
        // the last one may have to be listed.
        const int this_mode = i + 1 == pieces.size() ? mode : O_PATH;
        UniqueFd next(::openat(dir.get(), name.c_str(), this_mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // errno is copied into the result before `next` and `dir` are destroyed, so their cleanup
        // can't change it.
        if (next.get() < 0) return std::unexpected(errno);
        dir = std::move(next);
    }
    return dir;
}

// The file itself is opened without following a link too.
LogResult<UniqueFd> open_log_file(const fs::path& folder, const std::string& path) {
    // Must come first: it rules out "..", empty names and NUL bytes before a name reaches openat.
    if (!is_log_file_path(path)) return std::unexpected(NotLogFile{path});
    const auto full = folder / path;
    auto pieces = pieces_of(path);
    const std::string name(pieces.back());
    pieces.pop_back();
    auto dir = open_folders(folder, pieces, O_PATH);
    if (!dir) {
        const int error = dir.error();
        // A link or a file in a folder's place means the path isn't a log file; other errors, such
        // as a missing folder, are read failures.
        if (error == ELOOP || error == ENOTDIR) return std::unexpected(NotLogFile{path});
        return std::unexpected(failure(full, error));
    }
    // Non-blocking, so a pipe put in the file's place can't hold the reader.
    UniqueFd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ELOOP) return std::unexpected(NotLogFile{path});
        return std::unexpected(failure(full, error));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(failure(full, errno));
    // Asks the open descriptor, not the name, so the answer is about the very file that will be
    // read. A folder can be opened read-only and is turned away here.
    if (!S_ISREG(info.st_mode)) return std::unexpected(NotLogFile{path});
    return file;
}

LogResult<std::uint64_t> file_size(const UniqueFd& file, const fs::path& full) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(failure(full, errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// At most end - start bytes from start; fewer when the file is shorter now.
LogResult<std::string> read_byte_range(const UniqueFd& file, const fs::path& full, std::uint64_t start, std::uint64_t end) {
    // An end at or before the start gives an empty string; the unsigned subtraction would
    // otherwise wrap to a huge size.
    std::string bytes(end > start ? end - start : 0, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread may return fewer bytes than asked, hence the loop, and it leaves the descriptor's
        // position alone, so reads of different ranges don't affect each other.
        const auto n = ::pread(file.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure(full, errno));
        }
        // The file ended early, as when it shrank after its size was taken; the resize below then
        // cuts off the unused zero bytes.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

LogResult<std::string> log_head_digest(const UniqueFd& file, const fs::path& full, std::uint64_t offset) {
    // Hashes no further than `offset`, so lines added after it don't change the digest of a short
    // file. An offset of 0 hashes nothing and matches any file.
    auto bytes = read_byte_range(file, full, 0, std::min<std::uint64_t>(offset, head_bytes));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return to_hex(sha256(*bytes));
}

// A line cut by the window's start is dropped; one that begins exactly there is kept.
LogResult<SplitLines> read_log_window(const UniqueFd& file, const fs::path& full, std::uint64_t start, std::uint64_t end,
                                      const std::string& source, std::optional<std::size_t> limit) {
    if (start == 0) {
        auto bytes = read_byte_range(file, full, 0, end);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return split_log_lines(*bytes, 0, source, limit);
    }
    // Starts one byte early to see whether a line begins exactly at `start`. With start 100, a
    // newline in byte 99 is found at index 0 and the lines begin at 100; one in byte 104 is found
    // at index 5 and they begin at 105.
    auto bytes = read_byte_range(file, full, start - 1, end);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto newline = bytes->find('\n');
    // Without a newline there is no line to return, and the end is placed after the last byte
    // read.
    if (newline == std::string::npos) return SplitLines{{}, start - 1 + bytes->size(), false};
    return split_log_lines(std::string_view(*bytes).substr(newline + 1), start + newline, source, limit);
}

std::uint64_t window_start(std::uint64_t size) { return size >= window_bytes ? size - window_bytes : 0; }

std::string source_of(const std::string& site, const std::string& path) { return "file:" + site + ":" + path; }

// The system stream sets these messages apart from lines of the file, which are marked as stdout.
FileLine notice(std::uint64_t seq, const std::string& source, std::string text) {
    return {seq, source, 0, api::Stream::system, std::move(text)};
}

// The longest prefix of at most `cap` bytes that ends on a character boundary.
std::string cut_line(std::string text) {
    if (text.size() <= line_cap) return text;
    // text[end] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back to that character's first byte. The ellipsis
    // is added after the cut, so the result can be longer than line_cap.
    std::size_t end = line_cap;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "\u2026";
}

std::uint64_t modified_ms_of(const struct stat& info) {
    // Times before 1970 count as 0, since the cast to unsigned would turn them into huge values.
    if (info.st_mtim.tv_sec < 0) return 0;
    const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    // Checked before multiplying, as seconds * 1000 would wrap. In the usual case 1 s and
    // 500,000,000 ns give 1000 + 500 = 1500.
    if (seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
    return seconds * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

// The entry for a regular file named `name` in the folder `dir`; none for a link, a folder or
// anything that can't be looked at.
std::optional<LogFileEntry> log_file_entry(int dir, const std::string& name, const std::string& site,
                                           std::string path) {
    struct stat info {};
    // The flag makes a link describe itself instead of its target, so it fails the regular-file
    // test.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return LogFileEntry{source_of(site, path), path, static_cast<std::uint64_t>(info.st_size), modified_ms_of(info)};
}

// The names in an open folder; the descriptor stays the caller's.
std::vector<std::string> folder_names(const UniqueFd& dir) {
    std::vector<std::string> names;
    // closedir closes the descriptor given to fdopendir, so a copy is handed over and `dir` stays
    // open for the fstatat calls that follow. The copy shares its read position with the original,
    // so a second listing of the same `dir` would start where this one stopped.
    const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    // readdir returns null at the end and on an error alike; either way the names read so far are
    // returned.
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

} // namespace

std::vector<LogFileEntry> list_site_log_files(const std::string& site, const fs::path& folder) {
    std::vector<LogFileEntry> found;
    for (std::string_view place : {"storage/logs", "var/log", "logs", "log"}) {
        // Listing needs O_RDONLY, as an O_PATH descriptor can't be read. A place that is missing
        // or is a link is skipped.
        auto dir = open_folders(folder, pieces_of(place), O_RDONLY);
        if (!dir) continue;
        for (const auto& name : folder_names(*dir)) {
            if (!is_utf8(name)) continue;
            auto path = std::string(place) + "/" + name;
            // The same test that opening uses, so no listed path is later refused for its text.
            if (!is_log_file_path(path)) continue;
            if (auto entry = log_file_entry(dir->get(), name, site, std::move(path))) found.push_back(std::move(*entry));
        }
    }
    // These names are fixed, so their folders are only passed through and O_PATH is enough.
    for (std::string_view path : {"wp-content/debug.log", "web/app/debug.log"}) {
        auto pieces = pieces_of(path);
        const std::string name(pieces.back());
        pieces.pop_back();
        auto dir = open_folders(folder, pieces, O_PATH);
        if (!dir) continue;
        if (auto entry = log_file_entry(dir->get(), name, site, std::string(path))) found.push_back(std::move(*entry));
    }
    // Newest first, with the path deciding ties, so the result doesn't depend on the order readdir
    // gives. It must run before the list is shortened, so that the oldest files are the ones
    // dropped.
    std::ranges::stable_sort(found, [](const LogFileEntry& a, const LogFileEntry& b) {
        if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
        return a.path < b.path;
    });
    if (found.size() > listed_log_files) found.resize(listed_log_files);
    return found;
}

bool is_log_file_path(std::string_view path) {
    for (auto piece : pieces_of(path)) {
        if (piece.empty() || piece == "." || piece == "..") return false;
        // The length is given because the set itself contains a NUL, which would end a plain C
        // string. A colon separates the parts of a source, and a NUL would cut the name short in
        // c_str().
        if (piece.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return false;
    }
    if (path == "wp-content/debug.log" || path == "web/app/debug.log") return true;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return false;
    const auto parent = path.substr(0, slash);
    const auto name = path.substr(slash + 1);
    // The whole parent must match, so "logs/old/a.log" is refused: its parent is "logs/old".
    if (parent != "log" && parent != "logs" && parent != "var/log" && parent != "storage/logs") return false;
    // Five characters means something before the ending: "a.log" passes, ".log" doesn't.
    return name.size() >= 5 && name.ends_with(".log");
}

std::optional<std::pair<std::string, std::string>> parse_file_source(std::string_view source) {
    constexpr std::string_view prefix = "file:";
    if (!source.starts_with(prefix)) return std::nullopt;
    const auto rest = source.substr(prefix.size());
    const auto colon = rest.find(':');
    // Neither part may be empty. "file:blog:logs/a.log" gives "blog" and "logs/a.log"; the split
    // is at the first colon after the prefix.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    return std::pair{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

SplitLines split_log_lines(std::string_view bytes, std::uint64_t base, const std::string& source,
                           std::optional<std::size_t> limit) {
    SplitLines out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto newline = bytes.find('\n', at);
        // An unfinished last line is left out and `end` stays at its start, so a later read can
        // return it whole. With base 100, "ab\ncd" gives the line "ab" and end 103.
        if (newline == std::string_view::npos) break;
        // Tested only once another newline is found, so `more` means that a complete line is
        // waiting, not just a fragment.
        if (limit && out.lines.size() == *limit) {
            out.more = true;
            break;
        }
        auto line = bytes.substr(at, newline - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Adding one makes the first line of a file 1 instead of 0, and the line's offset can be
        // had back as seq - 1.
        out.lines.push_back({base + at + 1, source, 0, api::Stream::stdout_, cut_line(utf8_lossy(line))});
        at = newline + 1;
    }
    out.end = base + at;
    return out;
}

LogResult<LogFilePage> read_log_tail(const std::string& site, const fs::path& folder, const std::string& path,
                                     std::size_t limit) {
    const auto full = folder / path;
    auto file = open_log_file(folder, path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto size = file_size(*file, full);
    if (!size) return std::unexpected(std::move(size.error()));
    // No limit here: it would keep the oldest lines of the window, while a tail needs the newest.
    // The surplus is erased from the front below.
    auto window = read_log_window(*file, full, window_start(*size), *size, source_of(site, path), std::nullopt);
    if (!window) return std::unexpected(std::move(window.error()));
    LogFilePage page;
    auto& lines = window->lines;
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    page.lines = std::move(lines);
    // Taken for the same offset the cursor stores, because read_log_since hashes up to that offset
    // when it compares.
    auto head = log_head_digest(*file, full, window->end);
    if (!head) return std::unexpected(std::move(head.error()));
    page.cursor = {window->end, std::move(*head)};
    return page;
}

LogResult<LogFilePage> read_log_since(const std::string& site, const fs::path& folder, const std::string& path,
                                      const Cursor& cursor, std::size_t limit) {
    const auto full = folder / path;
    const auto source = source_of(site, path);
    auto file = open_log_file(folder, path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto size = file_size(*file, full);
    if (!size) return std::unexpected(std::move(size.error()));

    LogFilePage page;
    std::uint64_t from = cursor.offset;
    // A file shorter than the cursor can't be a continuation. The digest is compared only when the
    // file is long enough to cover the same bytes.
    bool restart = *size < from;
    if (!restart) {
        auto head = log_head_digest(*file, full, from);
        if (!head) return std::unexpected(std::move(head.error()));
        restart = *head != cursor.head;
    }
    if (restart) {
        page.lines.push_back(notice(0, source, "The file was cleared or replaced, so it starts again from the top."));
        page.reset = true;
        // The restarted read can still be larger than the window, in which case a skip notice
        // follows this one.
        from = 0;
    }
    // A limit of 0 would return no lines, set `more` and leave the cursor in place, so a caller
    // that follows `more` would never advance.
    limit = std::max<std::size_t>(limit, 1);
    const auto start = window_start(*size);
    SplitLines read;
    // The unread part reaches back past the window, so reading jumps to the window's start and the
    // gap is reported.
    if (from < start) {
        auto window = read_log_window(*file, full, start, *size, source, limit);
        if (!window) return std::unexpected(std::move(window.error()));
        // The offset of the first line returned, or where reading ended if there was none; the cut
        // line before it counts as skipped too.
        const auto first = window->lines.empty() ? window->end : window->lines.front().seq - 1;
        const auto skipped = first > from ? first - from : 0;
        // Rounded up to whole KB: 1 byte gives 1, 2048 give 2 and 2049 give 3.
        page.lines.push_back(
            notice(start, source, "Skipped " + std::to_string((skipped + 1023) / 1024) + " KB of new lines"));
        read = std::move(*window);
    } else {
        // Reading begins exactly at `from`, with no search for a newline, so the text there is
        // taken as the start of a line. It stops at the size measured earlier, so lines added
        // meanwhile wait for the next call.
        auto bytes = read_byte_range(*file, full, from, *size);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        read = split_log_lines(*bytes, from, source, limit);
    }
    // Notices come before the file's lines and don't count towards `limit`, so a page can hold up
    // to two more lines than that.
    for (auto& line : read.lines) page.lines.push_back(std::move(line));
    page.more = read.more;
    // Hashed again for the new offset: while the offset is below head_bytes, each advance covers
    // more bytes and the old digest no longer fits.
    auto head = log_head_digest(*file, full, read.end);
    if (!head) return std::unexpected(std::move(head.error()));
    page.cursor = {read.end, std::move(*head)};
    return page;
}

} // namespace wyvel::logfiles
