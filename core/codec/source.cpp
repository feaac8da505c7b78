#include "core/codec/source.hpp"

#include "core/base/quoting.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace wyvel::codec {

std::string describe_string(std::string_view text) { return "string " + debug_quote(text); }

namespace {

// The shortest digits that read back as `value`, written out without an exponent and with a
// decimal point, as the readers' messages show a number that isn't an integer: 1e2 is 100.0.
std::string shortest_decimal(double value) {
    std::array<char, 32> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (ec != std::errc()) return fmt::format("{}", value);
    std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const bool negative = scientific.starts_with('-');
    if (negative) scientific.remove_prefix(1);
    const auto e = scientific.find('e');
    std::string digits(1, scientific[0]);
    if (e > 1) digits += scientific.substr(2, e - 2);
    const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." + digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return out;
}

} // namespace

std::string describe_number(const Number& number) {
    switch (number.kind) {
    case NumberKind::int64: return fmt::format("integer `{}`", number.int_value);
    case NumberKind::uint64: return fmt::format("integer `{}`", number.uint_value);
    // Past 64 bits an integer is read as the float nearest to it.
    case NumberKind::big_integer:
    case NumberKind::floating: break;
    }
    if (!std::isfinite(number.float_value)) return fmt::format("floating point `{}`", number.text);
    return fmt::format("floating point `{}`", shortest_decimal(number.float_value));
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

} // namespace wyvel::codec
