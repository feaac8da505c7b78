#pragma once
// A piece of a site's log file as GET /v1/logs/file answers it, and where the next read starts.

#include "core/api/event.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::api {

// Where a reader stopped: after the last complete line, and the digest of the file's first bytes
// up to there, which tells whether a later read still finds the same file.
struct LogFileCursor {
    std::uint64_t offset = 0;
    std::string head;
    bool operator==(const LogFileCursor&) const = default;
};
BOOST_DESCRIBE_STRUCT(LogFileCursor, (), (offset, head))

// The lines of a file source are a process's log lines: `seq` is 1 + the line's offset in the
// file (0 or the window start for notices), `stream` "stdout" for the file's lines and "system"
// for notices.
struct LogFilePage {
    std::vector<LogEvent> lines;
    LogFileCursor cursor;
    bool reset = false;  // the file was cleared or replaced; the read started again at its top
    bool more = false;   // complete lines were left beyond the limit
};
BOOST_DESCRIBE_STRUCT(LogFilePage, (), (lines, cursor, reset, more))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::LogFileCursor> {
    static constexpr std::string_view name = "Cursor";
    static constexpr FieldOption fields[] = {{.member = "offset", .required = true}, {.member = "head", .required = true}};
};
template <>
struct wyvel::codec::Options<wyvel::api::LogFilePage> {
    static constexpr std::string_view name = "Chunk";
    static constexpr FieldOption fields[] = {
        {.member = "lines", .required = true},
        {.member = "cursor", .required = true},
        {.member = "reset", .required = true},
    };
};
