#include "core/base/text/version_text.hpp"

#include <algorithm>
#include <charconv>

namespace wyvel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

struct StageWord {
    std::string_view word;
    VersionStage stage;
};
constexpr StageWord stage_words[] = {
    {"alpha", VersionStage::alpha}, {"beta", VersionStage::beta}, {"RC", VersionStage::rc}};

} // namespace

std::optional<VersionKey> parse_version_parts(std::string_view text) {
    const auto dot = text.rfind('.');
    const bool has_head = dot != std::string_view::npos;
    const std::string_view tail = has_head ? text.substr(dot + 1) : text;
    std::size_t digits = 0;
    while (digits < tail.size() && is_digit(tail[digits])) ++digits;
    auto last = number(tail.substr(0, digits));
    if (!last) return std::nullopt;

    VersionKey key;
    const std::string_view suffix = tail.substr(digits);
    if (!suffix.empty()) {
        bool matched = false;
        for (const auto& word : stage_words) {
            if (!suffix.starts_with(word.word)) continue;
            const std::string_view rest = suffix.substr(word.word.size());
            // Digits only: from_chars alone would take a leading "+" or "-" too.
            if (rest.empty() || !std::all_of(rest.begin(), rest.end(), is_digit)) return std::nullopt;
            auto n = number(rest);
            if (!n) return std::nullopt;
            key.stage = word.stage;
            key.stage_number = *n;
            matched = true;
            break;
        }
        if (!matched) return std::nullopt;
    }

    if (has_head) {
        std::string_view head = text.substr(0, dot);
        for (;;) {
            const auto cut = head.find('.');
            std::string_view piece = head.substr(0, cut);
            if (piece.starts_with('+')) piece.remove_prefix(1);
            if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_digit)) return std::nullopt;
            auto n = number(piece);
            if (!n) return std::nullopt;
            key.parts.push_back(*n);
            if (cut == std::string_view::npos) break;
            head.remove_prefix(cut + 1);
        }
    }
    key.parts.push_back(*last);
    return key;
}

bool compare_versions(std::string_view a, std::string_view b) {
    auto ka = parse_version_parts(a);
    auto kb = parse_version_parts(b);
    return ka && kb && *ka > *kb;
}

std::optional<std::string> newest_version_text(const std::vector<std::string>& texts, bool preview) {
    const VersionKey lowest{{}, VersionStage::alpha, 0};
    const std::string* best = nullptr;
    VersionKey best_key;
    for (const auto& text : texts) {
        if ((text == preview_php_line) != preview) continue;
        VersionKey key = parse_version_parts(text).value_or(lowest);
        if (!best || key >= best_key) {
            best = &text;
            best_key = std::move(key);
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace wyvel
