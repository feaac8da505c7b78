#include "core/notes/note_markup.hpp"

#include "core/base/text/unicode_case.hpp"
#include "core/base/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

namespace wyvel::notes {

namespace {

struct Char {
    UChar32 cp = 0;
    std::size_t len = 1;
};

Char char_at(std::string_view text, std::size_t at) {
    std::int32_t i = static_cast<std::int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    if (c < 0) c = 0xFFFD;
    return {c, static_cast<std::size_t>(i) - at};
}

// The start of the character that ends just before `at`.
std::size_t previous_start(std::string_view text, std::size_t at) {
    std::size_t i = at - 1;
    while (i > 0 && at - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c); }
bool is_alpha(UChar32 c) { return u_isUAlphabetic(c); }
bool is_alnum(UChar32 c) { return is_alpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool inside(const std::vector<CodeRange>& ranges, std::size_t at) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), at,
                               [](std::size_t p, const CodeRange& r) { return p < r.end; });
    return it != ranges.end() && it->start <= at;
}

bool overlaps(const std::vector<CodeRange>& ranges, std::size_t start, std::size_t end) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), start,
                               [](std::size_t p, const CodeRange& r) { return p < r.end; });
    return it != ranges.end() && it->start < end;
}

std::size_t line_end(std::string_view text, std::size_t from) {
    auto nl = text.find('\n', from);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

struct Fence {
    char mark = 0;
    std::size_t run = 0;
};

// The fence a line opens (only U+0020 counts as indentation).
std::optional<Fence> opening_fence(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i > 3 || i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
    const char mark = line[i];
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == mark) ++run;
    if (run < 3) return std::nullopt;
    if (mark == '`' && line.substr(i + run).find('`') != std::string_view::npos) return std::nullopt;
    return Fence{mark, run};
}

bool closes_fence(std::string_view line, const Fence& fence) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i > 3) return false;
    std::size_t run = 0;
    while (i + run < line.size() && line[i + run] == fence.mark) ++run;
    if (run < fence.run) return false;
    for (char c : line.substr(i + run))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

bool blank_line(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; });
}

void inline_spans(std::string_view text, std::size_t s, std::size_t e, std::vector<CodeRange>& out) {
    std::size_t i = s;
    while (i < e) {
        if (text[i] != '`') {
            ++i;
            continue;
        }
        if (i > s && text[i - 1] == '\\') {
            ++i;
            continue;
        }
        std::size_t k = 0;
        while (i + k < e && text[i + k] == '`') ++k;
        std::size_t j = i + k;
        bool closed = false;
        while (j < e) {
            if (text[j] == '\n') {
                auto next = text.find('\n', j + 1);
                std::size_t stop = next == std::string_view::npos || next > e ? e : next;
                if (blank_line(text.substr(j + 1, stop - (j + 1)))) break;
                ++j;
            } else if (text[j] == '`') {
                std::size_t m = 0;
                while (j + m < e && text[j + m] == '`') ++m;
                if (m == k) {
                    out.push_back({i, j + m});
                    i = j + m;
                    closed = true;
                    break;
                }
                j += m;
            } else {
                ++j;
            }
        }
        if (!closed) i += k;
    }
}

// The tag a # at `at` opens, if it opens one; the preceding-character rule is the caller's.
std::optional<std::string> tag_at(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= text.size()) return std::nullopt;
    if (!is_alpha(char_at(text, i).cp)) return std::nullopt;
    std::size_t end = i;
    while (end < text.size()) {
        auto c = char_at(text, end);
        if (!(is_alnum(c.cp) || c.cp == '-' || c.cp == '_' || c.cp == '/')) break;
        end += c.len;
    }
    while (end > i && (text[end - 1] == '-' || text[end - 1] == '/')) --end;
    auto tag = text.substr(i, end - i);
    if (char_count(tag) > max_tag_chars) return std::nullopt;
    return lower_unicode(tag);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

} // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += char_at(text, i).len) ++n;
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) i += char_at(text, i).len;
    return text.substr(0, i);
}

std::string make_title_key(std::string_view text) {
    std::string joined;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = char_at(text, i);
        if (is_space(c.cp)) {
            i += c.len;
            continue;
        }
        std::size_t start = i;
        while (i < text.size()) {
            auto d = char_at(text, i);
            if (is_space(d.cp)) break;
            i += d.len;
        }
        if (!joined.empty()) joined += ' ';
        joined.append(text.substr(start, i - start));
    }
    return lower_unicode(joined);
}

bool is_note_image_name(std::string_view name) {
    auto dot = name.find('.');
    if (dot != 64) return false;
    if (!std::all_of(name.begin(), name.begin() + 64, is_hex_lower)) return false;
    auto ext = name.substr(65);
    return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp";
}

std::vector<CodeRange> find_code_ranges(std::string_view text) {
    std::vector<CodeRange> out;
    std::size_t stretch = 0;
    std::optional<Fence> fence;
    std::size_t fence_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = line_end(text, pos);
        auto line = text.substr(pos, end - pos);
        if (!fence) {
            if (auto opened = opening_fence(line)) {
                inline_spans(text, stretch, pos, out);
                fence = opened;
                fence_start = pos;
            }
        } else if (closes_fence(line, *fence)) {
            out.push_back({fence_start, end});
            fence.reset();
            stretch = end;
        }
        pos = end;
    }
    if (fence) out.push_back({fence_start, text.size()});
    else inline_spans(text, stretch, text.size(), out);
    std::sort(out.begin(), out.end(), [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
    return out;
}

std::vector<LinkOccurrence> find_note_links(std::string_view text, const std::vector<CodeRange>& code) {
    std::vector<LinkOccurrence> out;
    std::size_t from = 0;
    while (true) {
        auto open = text.find("[[", from);
        if (open == std::string_view::npos) break;
        if (open > 0 && text[open - 1] == '\\') {
            from = open + 2;
            continue;
        }
        auto close = text.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        auto content = text.substr(open + 2, close - open - 2);
        from = open + 1;
        if (content.find_first_of("\n[") != std::string_view::npos) continue;
        auto bar = content.find('|');
        auto target = content.substr(0, bar);
        auto count = char_count(trim_unicode_space(target));
        if (count < 1 || count > max_link_target_chars) continue;
        if (overlaps(code, open, close + 2)) continue;
        out.push_back({open, close + 2, open + 2, open + 2 + target.size()});
        from = close + 2;
    }
    return out;
}

std::vector<std::pair<std::size_t, std::string>> read_note_tags(std::string_view text) {
    std::vector<std::pair<std::size_t, std::string>> out;
    UChar32 prev = -1;
    for (std::size_t i = 0; i < text.size();) {
        auto c = char_at(text, i);
        if (c.cp == '#' && (prev == -1 || is_space(prev))) {
            if (auto tag = tag_at(text, i)) out.emplace_back(i, std::move(*tag));
        }
        prev = c.cp;
        i += c.len;
    }
    return out;
}

std::optional<std::string> leading_tag(std::string_view word) {
    if (word.empty() || word[0] != '#') return std::nullopt;
    return tag_at(word, 0);
}

NoteMarkup parse_note_markup(std::string_view text) {
    NoteMarkup out;
    const auto code = find_code_ranges(text);
    const auto links = find_note_links(text, code);

    std::unordered_set<std::string> keys;
    for (const auto& link : links) {
        if (out.links.size() >= max_note_links) break;
        auto target = text.substr(link.target_start, link.target_end - link.target_start);
        if (keys.insert(make_title_key(target)).second) out.links.push_back(trimmed(target));
    }

    std::vector<CodeRange> link_ranges;
    link_ranges.reserve(links.size());
    for (const auto& link : links) link_ranges.push_back({link.start, link.end});
    std::unordered_set<std::string> tags;
    for (auto& [at, tag] : read_note_tags(text)) {
        if (out.tags.size() >= max_note_tags) break;
        if (inside(code, at) || inside(link_ranges, at)) continue;
        if (tags.insert(tag).second) out.tags.push_back(std::move(tag));
    }

    std::unordered_set<std::string> images;
    for (std::size_t from = 0;;) {
        auto at = text.find(image_ref_prefix, from);
        if (at == std::string_view::npos) break;
        from = at + image_ref_prefix.size();
        if (at > 0) {
            auto before = char_at(text, previous_start(text, at)).cp;
            if (is_alnum(before) || before == '-') continue;
        }
        std::size_t end = from;
        while (end < text.size()) {
            const char c = text[end];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')) break;
            ++end;
        }
        auto name = text.substr(from, end - from);
        if (!is_note_image_name(name) || inside(code, at)) continue;
        if (images.insert(std::string(name)).second) out.images.emplace_back(name);
    }
    return out;
}

std::optional<std::string> rewrite_note_links(std::string_view body, std::string_view old_key,
                                              std::string_view new_title) {
    auto title = trim_unicode_space(new_title);
    if (title.empty() || title.find_first_of("\n\r[|") != std::string_view::npos ||
        title.find("]]") != std::string_view::npos || title.back() == ']')
        return std::nullopt;
    if (make_title_key(title) == old_key) return std::nullopt;
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    for (const auto& link : find_note_links(body, find_code_ranges(body))) {
        auto target = body.substr(link.target_start, link.target_end - link.target_start);
        if (make_title_key(target) != old_key) continue;
        out.append(body.substr(copied, link.target_start - copied));
        out.append(title);
        copied = link.target_end;
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.append(body.substr(copied));
    return out;
}

} // namespace wyvel::notes
