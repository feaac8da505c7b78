#pragma once
// A site's own processes and one-off commands, as config.toml and project files hold them.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <string>

namespace wyvel::config {

// One of a site's own processes or one-off commands.
struct ProcessDef {
    std::string id;
    std::string name;
    std::string command;
    bool keep_running = false;
    bool once = false;
    bool start_on_visit = false;

    bool operator==(const ProcessDef&) const = default;
};
BOOST_DESCRIBE_STRUCT(ProcessDef, (), (id, name, command, keep_running, once, start_on_visit))

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::ProcessDef> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "name", .required = true},
        {.member = "command", .required = true},
        {.member = "keep_running", .name = "keep_running"},
        {.member = "once", .omit_default = true},
        {.member = "start_on_visit", .name = "start_on_visit", .omit_default = true},
    };
};

} // namespace wyvel::codec
