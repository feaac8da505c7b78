#pragma once
// One terminal as the terminals index stores it, the live events carry it and the terminal
// answers give it.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

struct TerminalInfo {
    std::string id;
    std::string site;
    std::string title;
    std::string cwd;
    bool running = false;
    std::optional<std::uint32_t> exit_code;
    bool stopped_by_restart = false;
    bool attention = false;            // waiting for the user; never stored
    std::optional<std::string> activity;  // what the shell is busy with now; never stored
    std::uint64_t started_ms = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;

    bool operator==(const TerminalInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalInfo, (),
                      (id, site, title, cwd, running, exit_code, stopped_by_restart, attention, activity, started_ms,
                       cols, rows))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::TerminalInfo> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "site", .required = true},
        {.member = "title", .required = true},
        {.member = "cwd", .required = true},
        {.member = "running", .required = true},
        {.member = "exit_code", .omit_default = true},
        {.member = "stopped_by_restart", .omit_default = true},
        {.member = "attention", .required = true},
        {.member = "activity", .omit_default = true},
        {.member = "started_ms", .required = true},
        {.member = "cols", .required = true},
        {.member = "rows", .required = true},
    };
};
