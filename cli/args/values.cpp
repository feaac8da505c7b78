#include "cli/args/values.hpp"

#include "core/base/text/decimal_text.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <limits>

namespace wyvel::cli::args {

namespace {

// Signed reading for the narrow kinds, so "-1" is reported as out of range rather than as a
// bad digit.
std::expected<std::int64_t, std::string> parse_signed(std::string_view text) {
    auto value = parse_signed_decimal(text, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
    if (!value) return std::unexpected(std::string(value.error()));
    return *value;
}

std::expected<std::string, std::string> check_ranged(std::string_view word, std::int64_t max) {
    auto value = parse_signed(word);
    if (!value) return std::unexpected(value.error());
    if (*value < 0 || *value > max) return std::unexpected(fmt::format("{} is not in 0..={}", *value, max));
    return std::to_string(*value);
}

} // namespace

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max) {
    auto value = parse_unsigned_decimal(text, max);
    if (!value) return std::unexpected(std::string(value.error()));
    return *value;
}

std::expected<std::string, std::string> check_value(const Arg& arg, std::string_view word) {
    switch (arg.kind) {
    case ValueKind::flag:
        return std::string("true");
    case ValueKind::path:
    case ValueKind::os_string:
        return std::string(word);
    case ValueKind::text:
        if (utf8_lossy(word) != word) return std::unexpected("invalid UTF-8 was detected");
        return std::string(word);
    case ValueKind::u8:
        return check_ranged(word, std::numeric_limits<std::uint8_t>::max());
    case ValueKind::u16:
        return check_ranged(word, std::numeric_limits<std::uint16_t>::max());
    case ValueKind::u32:
        return check_ranged(word, std::numeric_limits<std::uint32_t>::max());
    case ValueKind::u64:
    case ValueKind::usize: {
        auto max = arg.kind == ValueKind::u64 ? std::numeric_limits<std::uint64_t>::max()
                                              : std::uint64_t{std::numeric_limits<std::size_t>::max()};
        auto value = parse_unsigned(word, max);
        if (!value) return std::unexpected(value.error());
        return std::to_string(*value);
    }
    }
    return std::unexpected("unknown value kind");
}

} // namespace wyvel::cli::args
