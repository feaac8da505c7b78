#include "core/base/quoting.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace wyvel {
namespace {

// The escapes the three double-quoted forms share; `control` writes any other byte that needs one.
template <typename Control>
void append_escaped(std::string& out, std::string_view text, bool short_b_f, bool escape_del, Control control) {
    out += '"';
    out.reserve(out.size() + text.size() + 1);
    while (!text.empty()) {
        // Runs that need no escape go in one piece.
        std::size_t plain = 0;
        while (plain < text.size()) {
            const auto byte = static_cast<unsigned char>(text[plain]);
            if (byte < 0x20 || byte == '"' || byte == '\\' || (escape_del && byte == 0x7f)) break;
            ++plain;
        }
        out.append(text.data(), plain);
        text.remove_prefix(plain);
        if (text.empty()) break;
        const char c = text.front();
        text.remove_prefix(1);
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b':
            if (short_b_f) {
                out += "\\b";
                continue;
            }
            break;
        case '\f':
            if (short_b_f) {
                out += "\\f";
                continue;
            }
            break;
        default: break;
        }
        if (byte < 0x20 || (escape_del && byte == 0x7f)) control(out, byte);
        else out += c;
    }
    out += '"';
}

// Non-empty, and only ASCII letters, digits and `marks`.
bool plain_word(std::string_view text, std::string_view marks) {
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               marks.find(c) != std::string_view::npos;
    });
}

std::string sql_quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out.push_back(c);
        if (c == quote) out.push_back(quote);
    }
    out.push_back(quote);
    return out;
}

bool prints_visibly(char32_t c) {
    if (c == ' ') return true;
    if (is_hidden_char(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR: case U_UNASSIGNED:
    case U_SPACE_SEPARATOR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
    }
}

} // namespace

std::string quote_visibly(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = next_scalar(text, pos);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        const auto piece = text.substr(start, pos - start);
        if (c == 0xfffd && piece != "\xef\xbf\xbd") out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(piece[0]));
        else if (!prints_visibly(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(piece);
    }
    return out + "\"";
}

std::string sql_mysql_ident(std::string_view name) { return sql_quoted(name, '`'); }
std::string sql_string(std::string_view text) { return sql_quoted(text, '\''); }

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string shell_quote(std::string_view text) {
    if (plain_word(text, "/._-:=@")) return std::string(text);
    return sh_quote(text);
}

std::string shell_quote_arg(std::string_view text) {
    if (plain_word(text, "-_./:=@,+%")) return std::string(text);
    if (text.find_first_of("\"$`") == std::string_view::npos) return "\"" + std::string(text) + "\"";
    return sh_quote(text);
}

std::string debug_quote(std::string_view text) {
    std::string out;
    append_escaped(out, text, false, true,
                   [](std::string& to, unsigned char byte) { to += fmt::format("\\u{{{:x}}}", byte); });
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    append_escaped(out, text, true, false,
                   [](std::string& to, unsigned char byte) { to += fmt::format("\\u00{:02x}", byte); });
}

void append_toml_string(std::string& out, std::string_view text) {
    append_escaped(out, text, true, true,
                   [](std::string& to, unsigned char byte) { to += fmt::format("\\u{:04X}", byte); });
}

std::string percent_encode_segment(std::string_view text) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace wyvel
