#include "core/meetings/transcript_text.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>

namespace wyvel::meetings {

namespace {

using api::meetings::Segment;
using api::meetings::Speaker;

bool counts_in_word(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return u_isUAlphabetic(static_cast<UChar32>(c)) || category == U_DECIMAL_DIGIT_NUMBER ||
           category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Pieces between white space, each reduced to its letters and digits, lower-cased.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto space = unicode_space_at(text, i)) {
            i += space;
            continue;
        }
        icu::UnicodeString kept;
        while (i < text.size() && unicode_space_at(text, i) == 0) {
            const char32_t c = next_scalar(text, i);
            if (counts_in_word(c)) kept.append(static_cast<UChar32>(c));
        }
        if (kept.isEmpty()) continue;
        kept.toLower(icu::Locale::getRoot());
        std::string word;
        kept.toUTF8String(word);
        words.push_back(std::move(word));
    }
    return words;
}

bool near(const Segment& you, const Segment& them) {
    // Compared as unsigned numbers, saturating rather than wrapping.
    auto plus = [](std::uint64_t at) { return at > UINT64_MAX - 1500 ? UINT64_MAX : at + 1500; };
    return them.start_ms <= plus(you.end_ms) && you.start_ms <= plus(them.end_ms);
}

} // namespace

std::vector<Segment> without_echo(const std::vector<Segment>& segments) {
    std::vector<std::pair<const Segment*, std::vector<std::string>>> far;
    for (const auto& s : segments)
        if (s.speaker == Speaker::them) far.emplace_back(&s, words_of(s.text));
    std::vector<Segment> kept;
    kept.reserve(segments.size());
    for (const auto& s : segments) {
        if (s.speaker == Speaker::them || far.empty()) {
            kept.push_back(s);
            continue;
        }
        const auto words = words_of(s.text);
        bool echo = false;
        if (words.size() >= 3) {
            for (const auto& [them, their_words] : far) {
                if (!near(s, *them)) continue;
                std::size_t matches = 0;
                for (const auto& w : words)
                    if (std::find(their_words.begin(), their_words.end(), w) != their_words.end()) ++matches;
                if (10 * matches >= 6 * words.size()) {
                    echo = true;
                    break;
                }
            }
        }
        if (!echo) kept.push_back(s);
    }
    return kept;
}

std::vector<std::string> transcript_lines(const std::vector<Segment>& segments) {
    std::vector<std::string> lines;
    lines.reserve(segments.size());
    for (const auto& s : segments)
        lines.push_back(fmt::format("[{}] {}: {}", elapsed_stamp(s.start_ms), s.speaker == Speaker::you ? "You" : "Them",
                                    trim_unicode_space(s.text)));
    return lines;
}

std::string elapsed_stamp(std::uint64_t ms) {
    const std::uint64_t minutes = (ms / 1000 % 3600) / 60;
    const std::uint64_t seconds = ms / 1000 % 60;
    if (ms < 3'600'000) return fmt::format("{:02}:{:02}", minutes, seconds);
    return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, minutes, seconds);
}

} // namespace wyvel::meetings
