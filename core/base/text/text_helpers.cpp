#include "core/base/text/text_helpers.hpp"

#include "core/base/text/hidden_chars.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

namespace wyvel {

bool is_white_char(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string join_english_list(std::span<const std::string> names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names.front();
    std::string out;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += names[i];
    }
    out += " and ";
    out += names.back();
    return out;
}

std::string short_service_version(std::string_view kind, std::string_view version) {
    static constexpr std::array<std::pair<std::string_view, std::size_t>, 11> parts_by_kind{{
        {"mysql", 2}, {"mariadb", 2}, {"postgres", 1}, {"mongodb", 2}, {"valkey", 1}, {"redis", 2},
        {"garnet", 1}, {"memcached", 2}, {"meilisearch", 1}, {"rustfs", 1}, {"typesense", 2},
    }};
    std::size_t keep = 1;
    for (const auto& [name, count] : parts_by_kind) {
        if (name == kind) keep = count;
    }
    std::size_t end = 0;
    for (std::size_t part = 0; part < keep; ++part) {
        std::size_t dot = version.find('.', end);
        if (dot == std::string_view::npos) return std::string(version);
        if (part + 1 == keep) return std::string(version.substr(0, dot));
        end = dot + 1;
    }
    return std::string(version);
}

std::string code_point_text(char32_t code) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code)); }

std::string escape_for_message(std::string_view text) {
    return escape_hidden_and_control(
        text, [](char32_t c) { return fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(c)); });
}

std::string escape_hidden_and_control(std::string_view text, std::string (*escape)(char32_t code)) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_scalar(text, pos);
        if (is_hidden_char(c) || is_control_char(c)) {
            out += escape(c);
        } else if (c == 0xfffd && text.substr(start, pos - start) != "\xef\xbf\xbd") {
            out += "\xef\xbf\xbd";
        } else {
            out += text.substr(start, pos - start);
        }
    }
    return out;
}

std::string line_error_text(std::string_view message, std::optional<std::size_t> line) {
    std::string joined;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view part = trim_white(message.substr(start, end - start));
        if (!part.empty()) {
            if (!joined.empty()) joined += ", ";
            joined += part;
        }
        start = end + 1;
    }
    while (!joined.empty() && joined.back() == '.') joined.pop_back();
    std::string out = escape_for_message(joined);
    if (line) out += fmt::format(" on line {}", *line);
    return out;
}

std::optional<std::string> version_major_text(std::string_view text) {
    text = trim_white(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    text = text.substr(0, text.find('.'));
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return std::to_string(value);
}

std::string_view trim_white(std::string_view text) {
    // Forwards to find the first non-white scalar, then the end of the last one.
    std::size_t pos = 0;
    std::size_t first = text.size();
    std::size_t last_end = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_scalar(text, pos);
        if (!is_white_char(c)) {
            if (first == text.size()) first = start;
            last_end = pos;
        }
    }
    if (first == text.size()) return {};
    return text.substr(first, last_end - first);
}

std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    return next_scalar(text, pos);
}

bool valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (next_scalar(text, pos) == 0xfffd && text.substr(start, pos - start) != "\xef\xbf\xbd") return false;
    }
    return true;
}

} // namespace wyvel
