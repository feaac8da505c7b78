#include "core/codec/source.hpp"

#include <fmt/format.h>

namespace wyvel::codec {

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else out += c;
        }
    }
    out += '"';
    return out;
}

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
