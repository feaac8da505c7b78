#pragma once
// One part of a saved call's multipart body, read from a parsed value wherever calls are read:
// request bodies, the store and the importers.

#include "core/codec/record_options.hpp"

#include <optional>
#include <string>

namespace wyvel::api {

// A form field; with `file`, the file at that path is sent as its content. A part turned off is
// left out when the body is built.
struct CallPart {
    std::string name;
    std::string value;
    std::optional<std::string> file;
    bool enabled = true;
};
BOOST_DESCRIBE_STRUCT(CallPart, (), (name, value, file, enabled))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::CallPart> {
    static constexpr std::string_view name = "Part";
    static constexpr FieldOption fields[] = {
        {.member = "name", .required = true},
        {.member = "file", .left_off = true},
    };
};
