#pragma once
// What the monitor announces as traces and executions finish: one summary per trace, and each
// job, command or scheduled task that ran.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

struct TraceSummary {
    std::uint64_t id = 0;
    std::string site;
    std::int64_t started_ms = 0;
    double duration_ms = 0;
    std::string method;
    std::string path;
    std::string route;
    std::uint16_t status = 0;
    std::string kind;
    bool shared = false;
    std::uint32_t queries = 0;
    double query_ms = 0;  // time spent in the queries
    std::uint32_t n_plus_one = 0;
    std::uint32_t exceptions = 0;
    std::optional<std::string> exception_group;
    std::optional<std::uint64_t> page_id;
    bool operator==(const TraceSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(TraceSummary, (),
                      (id, site, started_ms, duration_ms, method, path, route, status, kind, shared, queries,
                       query_ms, n_plus_one, exceptions, exception_group, page_id))

enum class ExecutionSource { request, job, command, schedule, otel, browser };
BOOST_DESCRIBE_ENUM(ExecutionSource, request, job, command, schedule, otel, browser)

struct ExecutionDone {
    std::string id;
    std::string site;
    ExecutionSource source = ExecutionSource::request;
    std::string name;
    std::optional<std::string> status;
    std::optional<std::uint64_t> trace;  // the trace that holds it
    bool operator==(const ExecutionDone&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExecutionDone, (), (id, site, source, name, status, trace))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::TraceSummary> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},          {.member = "site", .required = true},
        {.member = "started_ms", .required = true},  {.member = "duration_ms", .required = true},
        {.member = "method", .required = true},      {.member = "path", .required = true},
        {.member = "route", .required = true},       {.member = "status", .required = true},
        {.member = "kind", .required = true},        {.member = "shared", .required = true},
        {.member = "queries", .required = true},     {.member = "query_ms", .required = true},
        {.member = "n_plus_one", .required = true},  {.member = "exceptions", .required = true},
    };
};
template <>
struct Options<api::ExecutionDone> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "site", .required = true},
        {.member = "source", .required = true},
        {.member = "name", .required = true},
    };
};

} // namespace wyvel::codec
