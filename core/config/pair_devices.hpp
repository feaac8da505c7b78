#pragma once
// The microphones, cameras and camera layouts a pair call can be set to use.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <string>

namespace wyvel::config {

// A chosen microphone or camera.
struct Device {
    std::string id;
    std::string name;

    bool operator==(const Device&) const = default;
};
BOOST_DESCRIBE_STRUCT(Device, (), (id, name))

enum class CameraLayout { row, column, grid };
BOOST_DESCRIBE_ENUM(CameraLayout, row, column, grid)

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::Device> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "name", .required = true},
    };
};

} // namespace wyvel::codec
