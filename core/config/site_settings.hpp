#pragma once
// Each site's entry in config.toml. Paths are kept as the text the file holds, unnormalised.

#include "core/codec/record_options.hpp"
#include "core/config/process_def.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

// What the user chose for one site. The default is every switch off and nothing set.
struct SiteSettings {
    bool secure = false;
    bool secure_chosen = false;
    std::optional<std::string> runtime_version;
    std::optional<std::string> node_version;
    std::optional<std::string> command;  // "$PORT" stands for the port the dev server gets
    bool stopped = false;
    std::vector<ProcessDef> processes;
    std::optional<std::string> octane;
    std::map<std::string, std::string> env;
    std::vector<std::string> aliases;
    std::optional<std::string> calls_folder;
    bool calls_other_hosts = false;
    bool no_browser_capture = false;
    bool otel_to_wyvel = false;
    bool no_agent = false;
    bool no_ide_breakpoints = false;
    std::optional<std::string> docroot;
    std::optional<std::uint16_t> proxy_to;
    std::optional<std::string> compare_base;

    bool operator==(const SiteSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(SiteSettings, (),
                      (secure, secure_chosen, runtime_version, node_version, command, stopped, processes, octane,
                       env, aliases, calls_folder, calls_other_hosts, no_browser_capture, otel_to_wyvel, no_agent,
                       no_ide_breakpoints, docroot, proxy_to, compare_base))

} // namespace wyvel::config

namespace wyvel::codec {

// Site tables use snake_case keys, so every two-word member names itself.
template <>
struct Options<config::SiteSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "secure_chosen", .name = "secure_chosen", .omit_default = true},
        {.member = "runtime_version", .name = "runtime_version", .omit_default = true},
        {.member = "node_version", .name = "node_version", .omit_default = true},
        {.member = "command", .omit_default = true},
        {.member = "processes", .omit_default = true},
        {.member = "octane", .omit_default = true},
        {.member = "env", .omit_default = true},
        {.member = "aliases", .omit_default = true},
        {.member = "calls_folder", .name = "calls_folder", .omit_default = true},
        {.member = "calls_other_hosts", .name = "calls_other_hosts", .omit_default = true},
        {.member = "no_browser_capture", .name = "no_browser_capture", .omit_default = true},
        {.member = "otel_to_wyvel", .name = "otel_to_wyvel", .omit_default = true},
        {.member = "no_agent", .name = "no_agent", .omit_default = true},
        {.member = "no_ide_breakpoints", .name = "no_ide_breakpoints", .omit_default = true},
        {.member = "docroot", .omit_default = true},
        {.member = "proxy_to", .name = "proxy_to", .omit_default = true},
        {.member = "compare_base", .name = "compare_base", .omit_default = true},
    };
};

} // namespace wyvel::codec
