#pragma once
// The details of one terminal in the JSON form that the terminals index, the live events and the
// terminal answers share.

#include "core/base/error.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::store {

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

// Reads the terminals index: one JSON array of records. The first bad record fails the whole
// file.
Result<std::vector<TerminalInfo>> parse_terminals(std::string_view text);

nlohmann::ordered_json encode_terminal(const TerminalInfo& terminal);

// The index for when the database can't be opened: missing reads as no terminals. A file that
// can't be read or parsed is moved aside first, so that the next save can't put an empty list
// over it; an error only when that move failed (then the index must not be written).
Result<std::vector<TerminalInfo>> read_terminals_file(const std::filesystem::path& path);

} // namespace wyvel::store

template <>
struct wyvel::codec::Options<wyvel::store::TerminalInfo> {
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
