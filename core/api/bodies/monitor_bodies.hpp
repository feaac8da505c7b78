#pragma once
// The query records of the request monitor, the logs and the captured lists (logs, dumps, mail,
// requests, executions). No member is required: an empty query string is always a record.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

// `masked` is any text; the route decides which texts ask for masked secrets.
struct TraceQuery {
    std::optional<std::string> masked;
};
BOOST_DESCRIBE_STRUCT(TraceQuery, (), (masked))

struct GroupsQuery {
    std::optional<std::string> site;
    std::optional<std::uint32_t> hours;  // how far back to look
    std::optional<std::uint64_t> limit;
};
BOOST_DESCRIBE_STRUCT(GroupsQuery, (), (site, hours, limit))

struct CanonicalQuery {
    std::optional<std::string> site;
    std::string q;  // the filter over canonical lines
    std::optional<std::string> format;
    std::optional<std::int64_t> before_ms;  // milliseconds since the epoch
    std::optional<std::uint64_t> limit;
};
BOOST_DESCRIBE_STRUCT(CanonicalQuery, (), (site, q, format, before_ms, limit))

// Shared by the lists and their clearing: a route that has no use for a member still refuses it
// on the same terms.
struct ListQuery {
    std::optional<std::string> site;
    std::optional<std::string> source;
    std::optional<std::uint64_t> limit;
};
BOOST_DESCRIBE_STRUCT(ListQuery, (), (site, source, limit))

struct LogSourcesQuery {
    std::optional<std::uint8_t> detail;  // the client sends 1 for the detailed list
};
BOOST_DESCRIBE_STRUCT(LogSourcesQuery, (), (detail))

// `offset` and `head` are the reading position an earlier answer returned.
struct LogFileQuery {
    std::optional<std::string> source;
    std::optional<std::uint64_t> offset;
    std::optional<std::string> head;
    std::optional<std::uint64_t> limit;
};
BOOST_DESCRIBE_STRUCT(LogFileQuery, (), (source, offset, head, limit))

} // namespace wyvel::api
