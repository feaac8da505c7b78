#include "core/base/utf8.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace wyvel {
namespace {

// Length of the valid sequence starting at `i`, or 0 (maximal-subpart rules of Unicode §3.9).
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    bad_len = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) need = 1;
    else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f; // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        std::uint8_t b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return 0;
        bad_len = k + 1;
    }
    return need + 1;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    // Most text, every header the proxy records among it, is ASCII or valid already: one check and
    // one copy. What follows the ASCII run starts a sequence, so its check is the whole text's.
    const auto ascii = std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    std::size_t i = static_cast<std::size_t>(ascii - bytes.begin());
    if (i == bytes.size() || is_utf8(bytes.substr(i))) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    out.append(bytes.substr(0, i));
    while (i < bytes.size()) {
        std::size_t bad_len = 1;
        std::size_t n = valid_sequence(bytes, i, bad_len);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad_len;
        }
    }
    return out;
}

// The length of the Unicode White_Space character that starts at `at`, or 0.
std::size_t unicode_space_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned b0 = byte(at);
    if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
    const unsigned b1 = byte(at + 1), b2 = byte(at + 2);
    if (b0 == 0xc2 && (b1 == 0x85 || b1 == 0xa0)) return 2;
    if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;
    if (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
    if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;
    if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;
    return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        auto n = unicode_space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    return trim_unicode_space_end(text);
}

std::string_view trim_unicode_space_end(std::string_view text) {
    // Try each whitespace length that could end here.
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
            if (unicode_space_at(text, text.size() - n) == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

} // namespace wyvel

namespace wyvel {

bool is_utf8(std::string_view bytes) {
    std::size_t bad_len = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, 32 bytes and then eight at a time: most text is all of it, and a page's
        // body is looked at whole as the Monitor records it.
        std::uint64_t words[4];
        if (i + 32 <= bytes.size() &&
            (std::memcpy(words, bytes.data() + i, 32), ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0)) {
            i += 32;
            continue;
        }
        std::uint64_t word = 0;
        if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        auto n = valid_sequence(bytes, i, bad_len);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

char32_t next_scalar(std::string_view text, std::size_t& pos) {
    std::size_t bad_len = 1;
    const std::size_t n = valid_sequence(text, pos, bad_len);
    if (n == 0) {
        ++pos;
        return 0xfffd;
    }
    const auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(text[pos + k]));
    };
    char32_t code = n == 1 ? byte(0) : n == 2 ? byte(0) & 0x1f : n == 3 ? byte(0) & 0x0f : byte(0) & 0x07;
    for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (byte(k) & 0x3f);
    pos += n;
    return code;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
    return n;
}

std::string first_scalars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_scalar(text, pos);
    return std::string(text.substr(0, pos));
}

std::string_view whole_characters_within(std::string_view text, std::size_t bytes) {
    const std::size_t end = std::min(bytes, text.size());
    // The last character that starts before `end`: a lead byte, then at most three continuations.
    std::size_t lead = end;
    while (lead > 0 && end - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return text.substr(0, end);
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.substr(0, length > end - lead + 1 ? lead - 1 : end);
}

std::string text_in_charset(std::string_view bytes, std::string_view charset) {
    std::string name(charset);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.empty() || name == "utf-8" || name == "utf8") return utf8_lossy(bytes);
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::string buffer(4096, '\0');
    auto* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* to = buffer.data();
        std::size_t to_left = buffer.size();
        const auto done = ::iconv(cd, &in, &in_left, &to, &to_left);
        const int error = errno;
        out.append(buffer.data(), buffer.size() - to_left);
        if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // An undecodable byte, or an incomplete sequence at the end: one replacement, one byte on.
        out += replacement;
        ++in;
        --in_left;
    }
    ::iconv_close(cd);
    return out;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

} // namespace wyvel
