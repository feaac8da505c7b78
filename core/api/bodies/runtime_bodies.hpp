#pragma once
// The request records of the runtime, PHP and Xdebug routes. The PHP and Xdebug sections are the
// settings records themselves: a member left out takes the section's default, not the value in
// force. Switches use EnabledBody and version choices VersionBody (bodies.hpp).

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

using PhpSettingsBody = config::PhpSettings;
using XdebugSettingsBody = config::XdebugSettings;

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::CliBody> {
    static constexpr FieldOption fields[] = {{.member = "dir", .required = true}};
};
