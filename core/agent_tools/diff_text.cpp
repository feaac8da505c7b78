/*
 * Cuts git diffs down to a line range, a size or a single file, and works out which path a diff is
 * about. split_at_line_prefix is the base: with "@@ " it gives cut_diff_to_hunks its hunks, and
 * with "diff --git " it gives split_diff_by_file and file_section their sections, which
 * parse_diff_header_paths then names. fit_diff_to_budget calls cut_diff_to_hunks with shrinking
 * limits until the text fits. Three units are in play: cut limits count characters, budgets and
 * caps are compared with json_text_weight, and `kept` is a byte offset. No state outlives a call.
 */
#include "core/agent_tools/diff_text.hpp"

#include "core/agent_tools/outside_text.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace wyvel::agent_tools {
namespace {

// Reads one side of a hunk header: "12,3" gives start 12 and count 3, and a bare "12" gives count
// 1, which is how a diff writes a single line.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_range(std::string_view text) {
    auto number = [](std::string_view digits) -> std::optional<std::uint32_t> {
        // std::from_chars takes no plus sign, so one is dropped first. The end check below refuses
        // leftovers such as "12x", and a number too big for 32 bits fails instead of wrapping.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint32_t value = 0;
        auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    auto comma = text.find(',');
    auto start = number(text.substr(0, comma));
    if (!start) return std::nullopt;
    if (comma == std::string_view::npos) return std::pair{*start, std::uint32_t{1}};
    auto count = number(text.substr(comma + 1));
    if (!count) return std::nullopt;
    return std::pair{*start, *count};
}

// The byte length of the first `count` characters.
std::size_t prefix_bytes(std::string_view text, std::uint64_t count) {
    std::size_t pos = 0;
    for (std::uint64_t n = 0; n < count && pos < text.size(); ++n) next_scalar(text, pos);
    return pos;
}

// The next character limit to try when a cut at `n` weighed `weight` against `budget`. With n
// 1000, budget 1000 and weight 1600 the product is 625 and the result 624. The one taken off keeps
// the limit falling even when weight is barely over budget; zero stays zero.
std::uint64_t scaled(std::uint64_t n, std::uint64_t budget, std::uint64_t weight) {
    long double product = static_cast<long double>(n) * static_cast<long double>(budget) / static_cast<long double>(weight ? weight : 1);
    // Casting a floating value that doesn't fit the integer type is undefined, so a product that
    // large is capped before the cast.
    std::uint64_t value = product >= 18446744073709551615.0L ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(product);
    return value ? value - 1 : 0;
}

} // namespace

std::optional<HunkHeader> read_hunk_header(std::string_view line) {
    if (!line.starts_with("@@ -")) return std::nullopt;
    // The search starts after "@@ -", so it finds the closing marks, and whatever follows them on
    // the line is ignored. "@@ -10,2 +12,3 @@ main" leaves "10,2 +12,3" to split at " +".
    auto close = line.find(" @@", 4);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view ranges = line.substr(4, close - 4);
    auto plus = ranges.find(" +");
    if (plus == std::string_view::npos) return std::nullopt;
    auto old_range = read_range(ranges.substr(0, plus));
    auto new_range = read_range(ranges.substr(plus + 2));
    if (!old_range || !new_range) return std::nullopt;
    return HunkHeader{old_range->first, old_range->second, new_range->first, new_range->second};
}

// The pieces are views into `text`, so they're valid only as long as its storage is. Anything
// before the first matching line is a piece of its own, and an empty text gives no pieces.
std::vector<std::string_view> split_at_line_prefix(std::string_view text, std::string_view prefix) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0, line_start = 0;
    while (line_start < text.size()) {
        // The first test keeps a text that itself begins with `prefix` from producing an empty
        // piece in front.
        if (line_start > piece_start && text.substr(line_start).starts_with(prefix)) {
            pieces.push_back(text.substr(piece_start, line_start - piece_start));
            piece_start = line_start;
        }
        auto end = text.find('\n', line_start);
        line_start = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (piece_start < text.size()) pieces.push_back(text.substr(piece_start));
    return pieces;
}

// The text returned is a beginning of `diff`, and the flag says whether anything was left off.
// With limit 100 and pieces of 30, 50 and 40 characters, the first two are kept and the third ends
// the loop; later pieces aren't tried, as that would leave a gap.
std::pair<std::string, bool> cut_diff_to_hunks(std::string_view diff, std::uint64_t limit) {
    if (scalar_count(diff) <= limit) return {std::string(diff), false};
    auto pieces = split_at_line_prefix(diff, "@@ ");
    std::string out;
    std::uint64_t used = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::size_t n = scalar_count(pieces[i]);
        if (used + n > limit) {
            // Only the first piece may be cut inside, back to its last whole line within the
            // limit. If not even one line fits, the result is empty.
            if (i == 0) {
                std::string_view head = pieces[0].substr(0, prefix_bytes(pieces[0], limit));
                auto last = head.rfind('\n');
                if (last != std::string_view::npos) out.assign(head.substr(0, last + 1));
            }
            break;
        }
        used += n;
        out.append(pieces[i]);
    }
    return {out, true};
}

// Tabs at the end go first, because a quoted path followed by one wouldn't end in its quote and
// would be taken for an unquoted path.
std::string unquote_git_path(std::string_view text) {
    while (text.ends_with('\t')) text.remove_suffix(1);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    text = text.substr(1, text.size() - 2);
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash with nothing after it is kept as an ordinary character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char c = text[++i];
        if (c >= '0' && c <= '7') {
            unsigned value = 0;
            std::size_t digits = 0;
            // Up to three octal digits make one byte, so \303\251 becomes the two bytes of "é".
            // The loop stops one past the last digit, and the step back below makes up for the
            // outer loop's own increment.
            for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
                value = value * 8 + static_cast<unsigned>(text[i] - '0');
            --i;
            bytes += value > 255 ? '?' : static_cast<char>(value);
            continue;
        }
        switch (c) {
        case 'a': bytes += '\a'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'v': bytes += '\v'; break;
        // Covers the escaped quote and the escaped backslash, which stand for themselves.
        default: bytes += c;
        }
    }
    // Decoding waits until all bytes are in place, since one character can be spread over several
    // escapes.
    return utf8_lossy(bytes);
}

std::optional<std::string> header_path(std::string_view line, std::string_view marker, std::string_view prefix) {
    if (line.size() <= 3 || !line.starts_with(marker)) return std::nullopt;
    std::string_view rest = line.substr(marker.size());
    std::string path;
    // Quotes go around the prefix as well, as in "b/my\tfile", so the path has to be unquoted
    // before the prefix can be tested.
    if (rest.starts_with('"')) {
        path = unquote_git_path(rest);
    } else {
        // Git ends a path that holds a blank with a tab.
        while (rest.ends_with('\t')) rest.remove_suffix(1);
        path = rest;
    }
    if (path.size() <= 1 || !path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
}

// Sources are tried from surest to weakest: the "+++ " path, the "--- " path when the new side is
// /dev/null, the "rename to " line, and last the first line, where two paths run together without
// a clear border.
std::string parse_diff_header_paths(std::string_view diff) {
    std::string_view first_line;
    std::optional<std::string> minus, rename_to;
    std::size_t pos = 0;
    bool first = true;
    while (pos < diff.size()) {
        auto end = diff.find('\n', pos);
        std::string_view line = diff.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? diff.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (first) first_line = line;
        first = false;
        // Hunk content must not be read as headers: a removed line "-- a/x" shows up as "--- a/x".
        if (line.starts_with("@@ ")) break;
        if (auto plus = header_path(line, "+++ ", "b/")) return std::move(*plus);
        // A deleted file has only its old path, which relies on the "--- " line having come just
        // before.
        if (line == "+++ /dev/null" && minus) return std::move(*minus);
        if (auto old = header_path(line, "--- ", "a/")) minus = std::move(old);
        else if (line.starts_with("rename to ")) rename_to = unquote_git_path(line.substr(10));
    }
    if (rename_to) return std::move(*rename_to);
    std::string_view rest = first_line;
    if (rest.starts_with("diff --git ")) rest.remove_prefix(11);
    // With both paths quoted, the last blank followed by a quote is where the second one starts.
    if (rest.starts_with('"')) {
        const auto blank = rest.rfind(" \"");
        if (blank != std::string_view::npos) {
            std::string path = unquote_git_path(rest.substr(blank + 1));
            return path.starts_with("b/") ? path.substr(2) : path;
        }
    }
    std::string_view a = rest.starts_with("a/") ? rest.substr(2) : rest;
    // "a/{p} b/{p}": the same path twice.
    if (a.size() >= 3 && (a.size() - 3) % 2 == 0) {
        // Splitting by length copes with paths that contain " b/" themselves. For "x b/y b/x b/y"
        // the size is 13, so n is 5 and both halves are "x b/y"; the search for the last " b/"
        // further down would give just "y".
        const std::size_t n = (a.size() - 3) / 2;
        if (a.substr(n, 3) == " b/" && a.substr(n + 3) == a.substr(0, n)) return std::string(a.substr(0, n));
    }
    const auto b = a.rfind(" b/");
    return std::string(b == std::string_view::npos ? a : a.substr(b + 3));
}

// Keeps the lines whose place in the new file lies in `start` to `end`, both included, and writes
// a fresh hunk header over each unbroken run. Take "@@ -10,3 +10,4 @@" with the lines " a", "-b",
// "+B", "+C", " d" and the range 11 to 11: "-b" and "+B" stay, under "@@ -11,1 +11,1 @@".
std::string diff_lines_in_range(std::string_view diff, std::uint32_t start, std::uint32_t end) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    std::vector<std::string_view> pending;
    std::uint32_t old_line = 0, new_line = 0, old_left = 0, new_left = 0;
    std::uint32_t block_old_start = 0, block_new_start = 0, first_old = 0, first_new = 0, old_count = 0, new_count = 0;
    bool has_old = false, has_new = false, previous_kept = false;
    auto close = [&] {
        if (pending.empty()) return;
        // A side with no line in the block has no first number, so the position where the block
        // began stands in, with a count of 0.
        out += fmt::format("@@ -{},{} +{},{} @@\n", has_old ? first_old : block_old_start, old_count,
                           has_new ? first_new : block_new_start, new_count);
        for (auto line : pending) out.append(line).append("\n");
        pending.clear();
        has_old = has_new = false;
        old_count = new_count = 0;
    };
    std::size_t pos = 0;
    while (pos < diff.size()) {
        auto stop = diff.find('\n', pos);
        std::string_view line = diff.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos);
        pos = stop == std::string_view::npos ? diff.size() : stop + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('\\')) {
            if (previous_kept) pending.push_back(line);
            else previous_kept = false;
            continue;
        }
        // The header's counts, not the look of a line, decide where a hunk ends, so content
        // resembling a header stays content. Outside a hunk, lines that aren't hunk headers are
        // skipped.
        if (old_left == 0 && new_left == 0) {
            close();
            previous_kept = false;
            if (auto header = read_hunk_header(line)) {
                old_line = header->old_start;
                old_left = header->old_count;
                new_left = header->new_count;
                new_line = header->new_count > 0 ? header->new_start : header->new_start + 1;
            }
            continue;
        }
        const bool added = line.starts_with('+'), removed = line.starts_with('-');
        // A removed line doesn't move `new_line` on, so it's kept or dropped with the new line
        // that follows it.
        if (new_line >= start && new_line <= end) {
            if (pending.empty()) {
                block_old_start = old_line;
                block_new_start = new_line;
            }
            if (!added) {
                if (!has_old) first_old = old_line, has_old = true;
                ++old_count;
            }
            if (!removed) {
                if (!has_new) first_new = new_line, has_new = true;
                ++new_count;
            }
            pending.push_back(line);
            previous_kept = true;
        } else {
            close();
            previous_kept = false;
        }
        if (!added) {
            // Line numbers stop at the largest value instead of wrapping round to 0, which could
            // bring them back into the range.
            if (old_line < top) ++old_line;
            if (old_left) --old_left;
        }
        if (!removed) {
            if (new_line < top) ++new_line;
            if (new_left) --new_left;
        }
    }
    close();
    return out;
}

// The budget first serves as a plain character limit, then the limit shrinks by how far the weight
// overshoots. If the cut at 624 weighs 1100 against a budget of 1000, the next limit is 566. When
// the rounds run out, an empty text marked as cut comes back.
std::pair<std::string, bool> fit_diff_to_budget(std::string_view diff, std::uint64_t budget) {
    auto [text, cut] = cut_diff_to_hunks(diff, budget);
    std::uint64_t weight = json_text_weight(text);
    if (weight <= budget) return {text, cut};
    std::uint64_t n = scaled(budget, budget, weight);
    text = cut_diff_to_hunks(diff, n).first;
    for (int i = 0; i < 15; ++i) {
        weight = json_text_weight(text);
        if (weight <= budget) return {text, true};
        n = scaled(n, budget, weight);
        // Each try cuts the full diff again, so the limit keeps meaning characters from its start.
        text = cut_diff_to_hunks(diff, n).first;
    }
    return {std::string(), true};
}

bool first_left_out_line_too_long(std::string_view diff, std::size_t kept, std::uint64_t cap) {
    if (kept >= diff.size()) return false;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so `kept` falls inside one and no
    // line can start there.
    if (kept > 0 && (static_cast<unsigned char>(diff[kept]) & 0xc0) == 0x80) return false;
    std::string_view rest = diff.substr(kept);
    auto end = rest.find('\n');
    std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return json_text_weight(line) > cap;
}

std::string lines_text(std::uint32_t start, std::uint32_t end) {
    return start == end ? fmt::format("{}", start) : fmt::format("{}\xe2\x80\x93{}", start, end);
}

std::vector<std::pair<std::string, std::string>> split_diff_by_file(std::string_view patch) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto piece : split_at_line_prefix(patch, "diff --git ")) {
        // Text ahead of the first "diff --git " line belongs to no file and is dropped.
        if (piece.starts_with("diff --git ")) out.emplace_back(parse_diff_header_paths(piece), std::string(piece));
    }
    return out;
}

std::optional<std::pair<std::string, bool>> file_section(std::string_view patch, bool patch_cut, std::string_view path) {
    std::vector<std::pair<std::string, std::string_view>> sections;
    for (auto piece : split_at_line_prefix(patch, "diff --git ")) {
        if (!piece.starts_with("diff --git ")) continue;
        auto named = parse_diff_header_paths(piece);
        // A patch cut right after "diff --git " leaves no name to read. The list ends there, and
        // the section before it then counts as the last.
        if (named.empty()) break;
        sections.emplace_back(std::move(named), piece);
    }
    auto at = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == path; });
    if (at == sections.end()) {
        // Marked forms are compared only after the exact search fails, so a path that matches
        // literally wins over one that merely looks the same once marked.
        const auto shown = mark_hidden_chars(path).text;
        at = std::find_if(sections.begin(), sections.end(),
                          [&](const auto& s) { return mark_hidden_chars(s.first).text == shown; });
    }
    if (at == sections.end()) return std::nullopt;
    return std::pair{std::string(at->second), patch_cut && at + 1 == sections.end()};
}

std::optional<std::string> change_note_text(const nlohmann::json& file_diff) {
    // Reading a missing key from a const json object is undefined in nlohmann::json, so `contains`
    // has to come before each lookup.
    if (!file_diff.is_object() || !file_diff.contains("kind") || !file_diff["kind"].is_string()) return std::nullopt;
    const std::string kind = file_diff["kind"];
    // These two kinds get no note.
    if (kind == "text" || kind == "lineEndings") return std::nullopt;
    auto mode = [&](const char* name) {
        if (!file_diff.contains(name) || !file_diff[name].is_string()) return std::string();
        std::string text = file_diff[name];
        // Only the permission digits are shown: "100644" becomes "644". A mode that's missing or
        // isn't text becomes an empty string.
        if (text.size() <= 3) return text;
        // A cut inside a character would hand on half of it.
        if ((static_cast<unsigned char>(text[text.size() - 3]) & 0xc0) == 0x80) return std::string();
        return text.substr(text.size() - 3);
    };
    if (kind == "mode")
        return fmt::format("Only the file's mode changed, from {} to {}. Nothing inside changed.", mode("oldMode"), mode("newMode"));
    if (kind == "empty") return "Nothing to show: the file is as it was.";
    if (kind == "binary") return "Binary file: there's no text diff to read.";
    if (kind == "rename") return "Renamed. Nothing inside changed.";
    if (kind == "tooLarge")
        return "The file is over 1 MB, so its diff isn't read here. The user can load it on the site's Changes page.";
    if (kind == "whitespace") return "Only whitespace changed.";
    return fmt::format("No text diff to read ({}).", kind);
}

std::string cut_to_200_chars(std::string_view text) {
    // The limit counts characters, so no character is split. The ellipsis is added on top, which
    // makes a shortened text 201 characters long.
    std::size_t bytes = prefix_bytes(text, 200);
    if (bytes >= text.size()) return std::string(text);
    return std::string(text.substr(0, bytes)) + "\xe2\x80\xa6";
}

} // namespace wyvel::agent_tools
