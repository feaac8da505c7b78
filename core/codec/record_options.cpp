/*
 * Builds the default JSON names from C++ identifiers and the message for a name that isn't known,
 * choosing its wording by how many names could have been used.
 */
#include "core/codec/record_options.hpp"

#include <fmt/format.h>

namespace wyvel::codec {

std::string camel_case(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            // An underscore before any output doesn't capitalise, so `_foo` gives `foo`. One at
            // the end is dropped: `default_` gives `default`.
            upper = !out.empty();
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

namespace detail {

std::string unknown_name(std::string_view what, std::string_view name, std::span<const std::string> names) {
    std::string out = fmt::format("unknown {} `{}`, ", what, name);
    if (names.empty()) return out + fmt::format("there are no {}s", what);
    if (names.size() == 1) return out + fmt::format("expected `{}`", names[0]);
    if (names.size() == 2) return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    out += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

} // namespace detail

} // namespace wyvel::codec
