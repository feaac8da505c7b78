#include "core/monitor/text/sql_fingerprint.hpp"

#include "core/base/hash.hpp"
#include "core/monitor/text/pattern.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <span>
#include <vector>

namespace wyvel::monitor {
namespace {

bool ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool word_start(UChar32 c) {
    if (c < 0x80) return ascii_letter(c) || c == '_';
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool white(UChar32 c) { return (c >= 9 && c <= 13) || c == ' ' || (c >= 0x80 && u_isUWhiteSpace(c)); }

std::string lower_word(std::string_view word) {
    bool ascii = true;
    for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out(word);
    if (ascii) {
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::vector<UChar> wide(word.size() + 1);
    int32_t wide_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, word.data(),
                  static_cast<int32_t>(word.size()), &status);
    if (U_FAILURE(status)) return out;
    std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 4);
    status = U_ZERO_ERROR;
    const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "",
                                           &status);
    if (U_FAILURE(status)) return out;
    std::string back(static_cast<std::size_t>(lower_len) * 4 + 4, '\0');
    int32_t back_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(back.data(), static_cast<int32_t>(back.size()), &back_len, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return out;
    back.resize(static_cast<std::size_t>(back_len));
    return back;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at);
        out += to;
        at = hit + from.size();
    }
    out.append(text, at);
    text = std::move(out);
}

} // namespace

std::string normalize_sql(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    auto token = [&](std::string_view t) {
        if (pending && !out.empty()) out += ' ';
        pending = false;
        out += t;
    };
    const auto n = static_cast<int32_t>(s.size());
    auto at = [&](int32_t i) -> UChar32 {
        if (i >= n) return -1;
        UChar32 c = 0;
        int32_t j = i;
        U8_NEXT(s.data(), j, n, c);
        return c;
    };
    auto next_index = [&](int32_t i) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, n, c);
        (void)c;
        return i;
    };
    int32_t i = 0;
    while (i < n) {
        const UChar32 c = at(i);
        const UChar32 d = at(next_index(i));
        if (c == '-' && d == '-') {
            const auto lf = s.find('\n', static_cast<std::size_t>(i));
            i = lf == std::string_view::npos ? n : static_cast<int32_t>(lf);
            pending = true;
        } else if (c == '/' && d == '*') {
            const auto close = s.find("*/", static_cast<std::size_t>(i) + 2);
            i = close == std::string_view::npos ? n : static_cast<int32_t>(close) + 2;
            pending = true;
        } else if (c >= 0 && white(c)) {
            i = next_index(i);
            pending = true;
        } else if (c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            const auto end = s.find(close, static_cast<std::size_t>(i) + 1);
            const int32_t stop = end == std::string_view::npos ? n : static_cast<int32_t>(end) + 1;
            token(s.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(stop - i)));
            i = stop;
        } else if (c == '$' && ascii_digit(d)) {
            ++i;
            while (i < n && ascii_digit(s[static_cast<std::size_t>(i)])) ++i;
            token("?");
        } else if (c == '\'') {
            ++i;
            while (i < n) {
                const char ch = s[static_cast<std::size_t>(i)];
                if (ch == '\\') {
                    i = std::min(n, i + 2);
                } else if (ch == '\'') {
                    if (i + 1 < n && s[static_cast<std::size_t>(i) + 1] == '\'') i += 2;
                    else {
                        ++i;
                        break;
                    }
                } else {
                    ++i;
                }
            }
            token("?");
        } else if (c == ':' && (ascii_letter(d) || d == '_') && !(!out.empty() && out.back() == ':')) {
            ++i;
            while (i < n) {
                const char ch = s[static_cast<std::size_t>(i)];
                if (!(ascii_letter(ch) || ascii_digit(ch) || ch == '_')) break;
                ++i;
            }
            token("?");
        } else if (c == '?') {
            ++i;
            token("?");
        } else if (ascii_digit(c) ||
                   (c == '-' && ascii_digit(d) &&
                    (pending || out.empty() || std::string_view("(,=<>+-*/").find(out.back()) != std::string_view::npos))) {
            ++i;
            while (i < n) {
                const char ch = s[static_cast<std::size_t>(i)];
                if (!(ascii_letter(ch) || ascii_digit(ch) || ch == '.')) break;
                ++i;
            }
            token("?");
        } else if (c >= 0 && word_start(c)) {
            const int32_t start = i;
            while (i < n) {
                const UChar32 w = at(i);
                if (!(w >= 0 && (word_start(w) || ascii_digit(w) || w == '.'))) break;
                i = next_index(i);
            }
            token(lower_word(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start))));
        } else {
            const int32_t start = i;
            i = next_index(i);
            token(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    replace_all(out, "( ?", "(?");
    replace_all(out, "? )", "?)");
    for (;;) {
        const auto before = out.size();
        replace_all(out, "?, ?", "?");
        replace_all(out, "?,?", "?");
        replace_all(out, "(?), (?)", "(?)");
        replace_all(out, "(?),(?)", "(?)");
        if (out.size() == before) break;
    }
    return out;
}

std::string query_fingerprint(std::string_view statement) {
    const auto digest = sha256(normalize_sql(statement));
    return to_hex(std::span(digest).first(8));
}

} // namespace wyvel::monitor

namespace wyvel::monitor {

std::string normalize_message(std::string_view message) {
    static const std::pair<Pattern, std::string_view> steps[] = {
        {Pattern("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"), "{id}"},
        {Pattern("'[^']*'|\"[^\"]*\""), "{s}"},
        {Pattern("\\b0x[0-9a-fA-F]+\\b"), "{n}"},
        {Pattern("\\b[0-9a-fA-F]{16,}\\b"), "{id}"},
        {Pattern("\\b\\d+(\\.\\d+)?\\b"), "{n}"},
    };
    std::string out(message);
    for (const auto& [pattern, replacement] : steps) {
        // A step the engine can't decide leaves the text as the earlier steps made it.
        if (auto next = pattern.replace_all(out, [&](const PatternMatch&) { return std::string(replacement); }))
            out = std::move(*next);
    }
    return out;
}

} // namespace wyvel::monitor
