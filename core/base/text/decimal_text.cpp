#include "core/base/text/decimal_text.hpp"

namespace wyvel {
namespace {

constexpr std::string_view empty_reason = "cannot parse integer from empty string";
constexpr std::string_view digit_reason = "invalid digit found in string";
constexpr std::string_view large_reason = "number too large to fit in target type";
constexpr std::string_view small_reason = "number too small to fit in target type";

} // namespace

std::expected<std::uint64_t, std::string_view> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::unexpected(empty_reason);
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(digit_reason);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(digit_reason);
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::unexpected(large_reason);
        value = value * 10 + digit;
    }
    return value;
}

std::expected<std::int64_t, std::string_view> parse_signed_decimal(std::string_view text, std::int64_t min,
                                                                   std::int64_t max) {
    if (text.empty()) return std::unexpected(empty_reason);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(digit_reason);
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected(digit_reason);
        const int digit = c - '0';
        if (negative) {
            if (value < (min + digit) / 10) return std::unexpected(small_reason);
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) return std::unexpected(large_reason);
            value = value * 10 + digit;
        }
    }
    return value;
}

std::string format_with_commas(std::uint64_t n) {
    const auto digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

} // namespace wyvel
