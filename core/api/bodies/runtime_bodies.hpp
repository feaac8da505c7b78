#pragma once
// The request records of the runtime, PHP and Xdebug routes. The PHP limits are sent whole, so a
// body that leaves one out is refused rather than resetting it. The Xdebug section is the settings
// record itself: a member left out takes the section's default, not the value in force. Switches
// use EnabledBody and version choices VersionBody (bodies.hpp).

#include "core/codec/record_options.hpp"
#include "core/config/php_settings.hpp"

#include <cstdint>
#include <string>

namespace wyvel::api {

// Where the command-line client runs PHP, Composer or Node.
struct CliBody {
    std::string dir;
    bool composer = false;  // PHP only: Composer is wanted too
};
BOOST_DESCRIBE_STRUCT(CliBody, (), (dir, composer))

struct PhpSettingsBody {
    std::string memory_limit;
    std::string upload_max;
    std::uint32_t max_execution_time = 0;

    config::PhpSettings settings() const { return {memory_limit, upload_max, max_execution_time}; }
};
BOOST_DESCRIBE_STRUCT(PhpSettingsBody, (), (memory_limit, upload_max, max_execution_time))

using XdebugSettingsBody = config::XdebugSettings;

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::PhpSettingsBody> {
    static constexpr FieldOption fields[] = {{.member = "memory_limit", .required = true},
                                             {.member = "upload_max", .required = true},
                                             {.member = "max_execution_time", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::CliBody> {
    static constexpr FieldOption fields[] = {{.member = "dir", .required = true}};
};
