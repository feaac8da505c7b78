#include "core/codec/source.hpp"

#include "core/base/quoting.hpp"

#include <fmt/format.h>

namespace wyvel::codec {

std::string describe_string(std::string_view text) { return "string " + debug_quote(text); }

std::string describe_number(const Number& number) {
    switch (number.kind) {
    case NumberKind::int64: return fmt::format("integer `{}`", number.int_value);
    case NumberKind::uint64: return fmt::format("integer `{}`", number.uint_value);
    case NumberKind::big_integer: return fmt::format("integer `{}`", number.text);
    case NumberKind::floating: break;
    }
    return fmt::format("floating point `{}`", number.text);
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

} // namespace wyvel::codec
