#include "core/agent_tools/outside_text.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace wyvel::agent_tools {
namespace {

constexpr std::string_view open_mark = "\xe2\x9f\xa6";   // ⟦
constexpr std::string_view close_mark = "\xe2\x9f\xa7";  // ⟧
constexpr std::string_view ellipsis = "\xe2\x80\xa6";

// The hidden character a marker at `at` stands for, and the marker's length; 0 when none starts there.
std::pair<char32_t, std::size_t> marker_at(std::string_view text, std::size_t at) {
    if (text.substr(at, open_mark.size() + 2) != std::string(open_mark) + "U+") return {0, 0};
    std::size_t digits_at = at + open_mark.size() + 2;
    auto close = text.find(close_mark, digits_at);
    if (close == std::string_view::npos) return {0, 0};
    std::string_view digits = text.substr(digits_at, close - digits_at);
    if (digits.empty() || digits.size() > 6) return {0, 0};
    std::string_view hex = digits.starts_with('+') ? digits.substr(1) : digits;
    if (hex.empty() || !std::ranges::all_of(hex, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return {0, 0};
    char32_t code = static_cast<char32_t>(std::stoul(std::string(hex), nullptr, 16));
    if (!is_hidden_char(code)) return {0, 0};
    return {code, close + close_mark.size() - at};
}

std::uint64_t char_weight(char32_t c) {
    if (c >= '0' && c <= '9') return 2;
    return c < 0x80 ? 1 : 6;
}

// The weight of one character written inside a JSON string.
std::uint64_t escaped_weight(char32_t c) {
    switch (c) {
    case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r': return 2;
    default: break;
    }
    if (c < 0x20) {
        std::uint64_t weight = 0;
        for (char e : fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c))) weight += char_weight(static_cast<unsigned char>(e));
        return weight;
    }
    return char_weight(c);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

Marked mark_hidden_chars(std::string_view text) {
    Marked out;
    out.text.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_scalar(text, pos);
        if (is_hidden_char(c)) {
            out.text += fmt::format("{}U+{:04X}{}", open_mark, static_cast<std::uint32_t>(c), close_mark);
            ++out.markers;
        } else {
            out.text.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string unmark_hidden_chars(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto [code, length] = marker_at(text, pos);
        if (length) {
            append_utf8(out, code);
            pos += length;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

std::uint64_t count_hidden_chars(std::string_view marked) {
    std::string plain = unmark_hidden_chars(marked);
    std::uint64_t count = 0;
    for (std::size_t pos = 0; pos < plain.size();)
        if (is_hidden_char(next_scalar(plain, pos))) ++count;
    return count;
}

std::uint64_t text_weight(std::string_view text) {
    std::uint64_t weight = 0;
    for (std::size_t pos = 0; pos < text.size();) weight += char_weight(next_scalar(text, pos));
    return weight;
}

std::uint64_t json_text_weight(std::string_view text) {
    std::uint64_t weight = 2;
    for (std::size_t pos = 0; pos < text.size();) weight += escaped_weight(next_scalar(text, pos));
    return weight;
}

std::uint64_t entry_weight(const json& value) {
    std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(text, '\n')) + 1;
    return text_weight(text) + 4 * lines + 2;
}

std::string cut_text_to_fit(std::string_view text, std::uint64_t limit, bool& cut) {
    if (json_text_weight(text) <= limit) return std::string(text);
    cut = true;
    std::string out;
    std::uint64_t used = 8;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos, length = 0;
        std::uint64_t weight = 0;
        if (auto [code, marker] = marker_at(text, pos); marker) {
            length = marker;
            for (std::size_t p = pos; p < pos + marker;) weight += escaped_weight(next_scalar(text, p));
        } else {
            weight = escaped_weight(next_scalar(text, pos));
            length = pos - start;
        }
        if (used + weight > limit) break;
        used += weight;
        out.append(text.substr(start, length));
        pos = start + length;
    }
    return out + std::string(ellipsis);
}

void hidden_chars_note(json& answer, std::vector<std::string>& notes, std::uint64_t count) {
    if (count == 0) return;
    answer["hidden_characters"] = count;
    notes.push_back(count == 1 ? "1 character that hides text is shown as \xe2\x9f\xa6U+\xe2\x80\xa6\xe2\x9f\xa7."
                               : fmt::format("{} characters that hide text are shown as \xe2\x9f\xa6U+\xe2\x80\xa6\xe2\x9f\xa7.", count));
}

std::string outside_text_field(const json& value, std::uint64_t limit, std::uint64_t& hidden, bool& cut) {
    std::string text = value.is_string() ? value.get<std::string>() : std::string();
    std::string fitted = cut_text_to_fit(mark_hidden_chars(text).text, limit, cut);
    hidden = saturating_add(hidden, count_hidden_chars(fitted));
    return fitted;
}

std::uint64_t envelope_weight(const json& answer, const std::vector<std::string>& notes,
                              const std::vector<std::string>& counters) {
    json copy = answer;
    std::vector<std::string> all = notes;
    hidden_chars_note(copy, all, std::numeric_limits<std::uint64_t>::max());
    std::string joined;
    for (const auto& note : all) joined += (joined.empty() ? "" : " ") + note;
    copy["note"] = joined;
    for (const auto& counter : counters) copy[counter] = std::numeric_limits<std::uint64_t>::max();
    copy["outside_text"] = true;
    copy["about"] = outside_text_about;
    std::uint64_t weight = text_weight(copy.dump(2, ' ', false, json::error_handler_t::replace));
    for (const auto& [key, value] : copy.items())
        if (value.is_array()) weight += 4;
    return weight;
}

json mark_and_count_hidden_chars(const json& value, std::uint64_t& count) {
    if (value.is_string()) {
        Marked marked = mark_hidden_chars(value.get_ref<const std::string&>());
        count += marked.markers;
        return marked.text;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value) out.push_back(mark_and_count_hidden_chars(item, count));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, item] : value.items()) out[key] = mark_and_count_hidden_chars(item, count);
        return out;
    }
    return value;
}

} // namespace wyvel::agent_tools
