#include "core/reviews/comment_lines.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/git_run.hpp"
#include "core/store/safe_relative_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>

namespace wyvel::reviews {
namespace {

using K = changes::ChangesErrorKind;
constexpr const char* log_target = "wyvel_core::reviews";

// "-a,b" or "+c,d": the start and the count (1 when left out).
std::optional<std::pair<std::uint32_t, std::uint32_t>> hunk_range(std::string_view part) {
    if (part.size() < 2) return std::nullopt;
    part.remove_prefix(1);
    std::uint32_t start = 0, count = 1;
    auto comma = part.find(',');
    auto first = part.substr(0, comma);
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), start);
    if (ec != std::errc{} || end != first.data() + first.size()) return std::nullopt;
    if (comma != std::string_view::npos) {
        auto second = part.substr(comma + 1);
        auto [end2, ec2] = std::from_chars(second.data(), second.data() + second.size(), count);
        if (ec2 != std::errc{} || end2 != second.data() + second.size()) return std::nullopt;
    }
    return std::pair{start, count};
}

// Opens `file` below `folder` for reading, refusing links at the end and folders on the way that
// lead out of it.
int open_inside(const fs::path& folder, const std::string& file) {
    if (file.empty() || !store::is_safe_relative_path(file)) return -1;
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return -1;
    const auto full = folder / file;
    const auto parent = fs::canonical(full.parent_path(), ec);
    if (ec) return -1;
    auto [r, p] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    if (r != root.end()) return -1;
    return ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

} // namespace

std::string line_key(std::string_view line) {
    // Trailing white space is what editors add and strip on their own; it never moves a comment.
    std::size_t end = line.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
        if (unicode_space_at(line, start) != end - start) break;
        end = start;
    }
    return first_scalars(line.substr(0, end), line_text_limit);
}

std::set<std::uint32_t> added_lines(std::string_view patch) {
    std::set<std::uint32_t> out;
    bool in_hunk = false;
    std::uint32_t at = 0, old_left = 0, new_left = 0;
    while (!patch.empty()) {
        auto end = patch.find('\n');
        auto line = patch.substr(0, end);
        patch.remove_prefix(end == std::string_view::npos ? patch.size() : end + 1);
        if (line.starts_with("@@ -")) {
            // "@@ -a,b +c,d @@ ..."
            auto rest = line.substr(3);
            auto space = rest.find(' ');
            auto old_part = rest.substr(0, space);
            auto new_part = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            new_part = new_part.substr(0, new_part.find(' '));
            auto old_range = hunk_range(old_part);
            auto new_range = new_part.starts_with('+') ? hunk_range(new_part) : std::nullopt;
            in_hunk = old_range && new_range;
            if (in_hunk) {
                at = new_range->first;
                old_left = old_range->second;
                new_left = new_range->second;
                in_hunk = old_left > 0 || new_left > 0;
            }
            continue;
        }
        if (!in_hunk) continue;
        if (line.starts_with('+')) {
            out.insert(at++);
            if (new_left > 0) --new_left;
        } else if (line.empty() || line.starts_with(' ')) {
            ++at;
            if (old_left > 0) --old_left;
            if (new_left > 0) --new_left;
        } else if (line.starts_with('-')) {
            if (old_left > 0) --old_left;
        } else if (!line.starts_with('\\')) {
            in_hunk = false;
            continue;
        }
        if (old_left == 0 && new_left == 0) in_hunk = false;
    }
    return out;
}

std::optional<std::vector<std::string>> read_text_lines(const fs::path& folder, const std::string& file) {
    const int fd = open_inside(folder, file);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > commented_file_limit)
        return std::nullopt;
    std::string bytes;
    bytes.resize(commented_file_limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > commented_file_limit) return std::nullopt;
    bytes.resize(got);
    if (changes::looks_binary(bytes)) return std::nullopt;
    const auto text = utf8_lossy(bytes);
    std::vector<std::string> lines;
    std::string_view rest(text);
    // Every LF ends a line, so a final one leaves a last, empty line; a CR stays with its line.
    for (;;) {
        auto end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

changes::ChangesResult<std::optional<Anchor>> anchor_comment_line(const fs::path& git, const fs::path& folder,
                                                                  const std::string& file, std::uint32_t line) {
    auto diff = changes::file_diff(git, folder, file, changes::DiffOptions{});
    if (!diff) return std::unexpected(std::move(diff.error()));
    if (diff->kind == "binary") return changes::changes_fail(K::not_changed, file);
    auto lines = read_text_lines(folder, file);
    if (!lines || line == 0 || line > lines->size()) return std::optional<Anchor>();
    auto head = changes::repo_head_state(git, folder);
    if (!head) return std::unexpected(std::move(head.error()));
    Anchor anchor;
    anchor.line_text = line_key((*lines)[line - 1]);
    anchor.on_change = added_lines(diff->patch).contains(line);
    anchor.head = std::move(*head);
    return std::optional<Anchor>(std::move(anchor));
}

changes::ChangesResult<CommentedFiles> read_commented_files(const fs::path& git, const fs::path& folder,
                                                            const std::set<std::string>& files) {
    auto head = changes::repo_head_state(git, folder);
    if (!head) return std::unexpected(std::move(head.error()));
    CommentedFiles out;
    out.head = std::move(*head);
    for (const auto& file : files) {
        auto& entry = out.files[file];
        if (!store::is_safe_relative_path(file) || file.empty()) continue;
        std::error_code ec;
        auto st = fs::symlink_status(folder / file, ec);
        if (ec || !fs::exists(st)) {
            entry.kind = CommentedFile::Kind::gone;
            continue;
        }
        auto lines = read_text_lines(folder, file);
        if (!lines) continue;
        auto diff = changes::file_diff(git, folder, file, changes::DiffOptions{});
        if (!diff && diff.error().kind != K::not_changed) {
            log::debug(log_target, "couldn't diff a commented file",
                       {{"file", file}, {"error", changes::changes_error_text(diff.error())}});
            continue;
        }
        if (diff && (diff->truncated || diff->kind == "binary" || diff->kind == "tooLarge")) continue;
        entry.kind = CommentedFile::Kind::text;
        entry.lines = std::move(*lines);
        if (diff) entry.added = added_lines(diff->patch);
    }
    return out;
}

std::pair<bool, std::uint32_t> line_at_distance(std::uint32_t n, const std::vector<std::string>& lines,
                                                const std::string& stored, std::uint32_t d) {
    const auto line_text = line_key(stored);
    const auto count = lines.size();
    if (n > d && n - d <= count && line_key(lines[n - d - 1]) == line_text) return {true, n - d};
    const auto below = static_cast<std::uint64_t>(n) + d;
    if (below <= count && below <= std::numeric_limits<std::uint32_t>::max())
        return {line_key(lines[below - 1]) == line_text, static_cast<std::uint32_t>(below)};
    return {false, 0};
}

std::optional<std::uint32_t> find_comment_line(const std::vector<std::string>& lines, std::uint32_t n,
                                               const std::string& stored) {
    // Keys stored before trailing white space was left out still match their line.
    const auto line_text = line_key(stored);
    if (n >= 1 && n <= lines.size() && line_key(lines[n - 1]) == line_text) return n;
    for (std::uint32_t d = 1; d <= line_search_distance; ++d) {
        auto [found, at] = line_at_distance(n, lines, line_text, d);
        if (found) return at;
    }
    return std::nullopt;
}

Placement place_comment(const ChangeComment& comment, const CommentedFile& file, const std::optional<std::string>& head) {
    using P = Placement::Kind;
    if (comment.state == CommentState::resolved) return {};
    switch (file.kind) {
    case CommentedFile::Kind::gone:
        return {P::outdated};
    case CommentedFile::Kind::as_is:
        return {};
    case CommentedFile::Kind::text:
        break;
    }
    auto found = find_comment_line(file.lines, comment.line, comment.line_text);
    if (!found) return {P::outdated};
    if (comment.head == head || !comment.on_change || file.added.contains(*found)) return {P::open_at, *found};
    return {P::resolve_by_commit};
}

std::optional<CommentSync> comment_change(const ChangeComment& comment, const CommentedFile& file,
                                          const std::optional<std::string>& head) {
    const auto placed = place_comment(comment, file, head);
    const bool same_head = comment.head == head;
    switch (placed.kind) {
    case Placement::Kind::nothing:
        return std::nullopt;
    case Placement::Kind::open_at:
        if (placed.line == comment.line && comment.state == CommentState::open && same_head) return std::nullopt;
        return CommentMove{comment.id, placed.line, comment.line_text, CommentState::open};
    case Placement::Kind::outdated:
        if (comment.state == CommentState::outdated && same_head) return std::nullopt;
        return CommentMove{comment.id, comment.line, comment.line_text, CommentState::outdated};
    case Placement::Kind::resolve_by_commit:
        return CommentCommitted{comment.id};
    }
    return std::nullopt;
}

} // namespace wyvel::reviews
