/*
 * Turns what a user types into search terms and note text into short plain previews. A query is
 * split at white space into tags and quoted prefix terms, with escaped LIKE patterns as a second
 * form of the same words. Previews take one line of the body, strip its markup and cut it to
 * length.
 */
#include "core/notes/note_query.hpp"

#include "core/base/utf8.hpp"
#include "core/notes/note_markup.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace wyvel::notes {

namespace {

constexpr std::size_t snippet_chars = 160;

// The words are views into text, so text must outlive them. White space can be several bytes long,
// hence the step by n.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto n = unicode_space_at(text, i)) {
            i += n;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && unicode_space_at(text, i) == 0) ++i;
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool has_letter_or_digit(std::string_view word) {
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(word.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(word.data()), i, n, c);
        // U8_NEXT gives a negative value for broken UTF-8, which is passed over.
        if (c >= 0 && (u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)) return true;
    }
    return false;
}

std::string collapse_space(std::string_view text) {
    std::string out;
    for (auto word : words_of(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

} // namespace

// The text plan #Work "a gives the tag work and the terms "plan"* """a"*. Each term is quoted so
// that its characters aren't read as query syntax, quotes inside are doubled, and the star matches
// longer words. Words without a letter or digit are dropped, and with no terms left full_text
// stays unset.
ParsedQuery parse_note_query(std::string_view text) {
    ParsedQuery out;
    std::string terms;
    for (auto word : words_of(text)) {
        if (auto tag = leading_tag(word)) {
            if (std::find(out.tags.begin(), out.tags.end(), *tag) == out.tags.end()) out.tags.push_back(std::move(*tag));
            continue;
        }
        if (!has_letter_or_digit(word)) continue;
        if (!terms.empty()) terms += ' ';
        terms += '"';
        for (char c : word) {
            if (c == '"') terms += '"';
            terms += c;
        }
        terms += "\"*";
    }
    if (!terms.empty()) out.full_text = std::move(terms);
    return out;
}

bool is_text_word(std::string_view word) {
    // A word without a leading hash always counts, even if it is only punctuation. One with a hash
    // counts when it isn't a tag and holds a letter or digit.
    if (word.empty() || word[0] != '#') return true;
    return parse_note_query(word).full_text.has_value();
}

std::vector<std::string> like_patterns(std::string_view text) {
    std::vector<std::string> out;
    for (auto word : words_of(trim_unicode_space(text))) {
        if (!is_text_word(word)) continue;
        std::string pattern = "%";
        for (char c : word) {
            // The wildcards % and _ are escaped with a backslash, so 50%_a becomes %50\%\_a%. The
            // query has to name the backslash as its escape character.
            if (c == '\\' || c == '%' || c == '_') pattern += '\\';
            pattern += c;
        }
        pattern += '%';
        out.push_back(std::move(pattern));
    }
    return out;
}

std::string note_plain_text(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "[[") == 0) {
            auto close = text.find("]]", i + 2);
            if (close != std::string_view::npos) {
                auto inner = text.substr(i + 2, close - i - 2);
                // The text after the last bar is shown: [[Plan|see]] gives see, and [[Plan]] gives
                // Plan.
                auto bar = inner.rfind('|');
                out.append(trim_unicode_space(bar == std::string_view::npos ? inner : inner.substr(bar + 1)));
                i = close + 2;
                continue;
            }
        }
        const bool picture = text.compare(i, 2, "![") == 0;
        if (picture || text[i] == '[') {
            const std::size_t label = i + (picture ? 2 : 1);
            auto mid = text.find("](", label);
            auto close = mid == std::string_view::npos ? mid : text.find(')', mid + 2);
            if (close != std::string_view::npos) {
                // A link leaves its label and a picture leaves nothing. Without a closing bracket
                // the characters are copied as they stand.
                if (!picture) out.append(text.substr(label, mid - label));
                i = close + 1;
                continue;
            }
        }
        if (text.compare(i, 2, "**") == 0 || text.compare(i, 2, "__") == 0 || text.compare(i, 2, "~~") == 0) {
            i += 2;
            continue;
        }
        if (text[i] != '`') out += text[i];
        ++i;
    }
    return collapse_space(out);
}

// Uses the first line that still has text once its markers are gone, so "---" is skipped and "- [
// ] buy milk" gives "buy milk". Fence lines are skipped too, but a line inside a fence can be
// chosen.
std::string body_snippet(std::string_view body) {
    std::string_view chosen;
    for (std::size_t pos = 0; pos < body.size();) {
        auto nl = body.find('\n', pos);
        auto line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? body.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode_space(line);
        while (!line.empty() && std::string_view("#*+->").find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        line = trim_unicode_space(line);
        if (line.starts_with("[ ] ") || line.starts_with("[x] ") || line.starts_with("[X] ")) line.remove_prefix(4);
        if (line.empty() || line.starts_with("```") || line.starts_with("~~~")) continue;
        chosen = line;
        break;
    }
    auto plain = note_plain_text(chosen);
    if (char_count(plain) <= snippet_chars) return plain;
    // A text of 160 characters stays whole; one of 161 is cut to 159 to leave room for the
    // ellipsis.
    auto cut = first_chars(plain, snippet_chars - 1);
    auto kept = trim_unicode_space(cut);
    // Only the end is trimmed: the start was already trimmed by the plain text.
    return std::string(kept) + "\u2026";
}

} // namespace wyvel::notes
