#pragma once
// The request records of opening and resizing terminals and of scratchpads. Each is read by the
// JSON body reader before its handler runs; optional members may be absent, null or left off the
// end of the array form. Renaming a terminal reads TitleBody and running code in a site RunBody
// (bodies.hpp); the lists read SiteQuery (note_bodies.hpp).

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

// A terminal's size in character cells; the route decides what is too small.
struct SizeBody {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> title;
};
BOOST_DESCRIBE_STRUCT(SizeBody, (), (cols, rows, title))

struct ScratchpadBody {
    std::optional<std::string> title;
    std::optional<std::string> code;
};
BOOST_DESCRIBE_STRUCT(ScratchpadBody, (), (title, code))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::SizeBody> {
    static constexpr FieldOption fields[] = {
        {.member = "cols", .required = true},
        {.member = "rows", .required = true},
        {.member = "title", .left_off = true},
    };
};
template <>
struct Options<api::ScratchpadBody> {
    static constexpr FieldOption fields[] = {{.member = "title", .left_off = true}, {.member = "code", .left_off = true}};
};

} // namespace wyvel::codec
