#pragma once
// The monitor's own records of what ran: an execution with its events, a finished trace (one
// proxied request and the executions under its id) and the findings about its queries.

#include "core/monitor/wire_records.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::monitor {

struct ExecutionDetail {
    std::string id;
    std::optional<std::uint64_t> trace;
    std::optional<std::uint64_t> origin_request;
    std::string site;
    ExecutionSource source = ExecutionSource::request;
    std::string name;
    std::int64_t started_ms = 0;
    std::optional<double> duration_ms;
    std::optional<std::string> status;
    std::optional<std::string> framework;
    JsonMap stages;
    std::optional<std::int64_t> memory_kb;
    JsonMap fields;
    std::vector<ExecutionEvent> events;
};
BOOST_DESCRIBE_STRUCT(ExecutionDetail, (),
                      (id, trace, origin_request, site, source, name, started_ms, duration_ms, status, framework,
                       stages, memory_kb, fields, events))

struct NPlusOne {
    std::string fingerprint;
    std::uint64_t count = 0;
    double total_ms = 0;
    std::optional<std::string> source;
    bool operator==(const NPlusOne&) const = default;
};
BOOST_DESCRIBE_STRUCT(NPlusOne, (), (fingerprint, count, total_ms, source))

struct Duplicate {
    std::string fingerprint;
    std::uint64_t count = 0;
    double wasted_ms = 0;
    bool operator==(const Duplicate&) const = default;
};
BOOST_DESCRIBE_STRUCT(Duplicate, (), (fingerprint, count, wasted_ms))

using Finding = std::variant<NPlusOne, Duplicate>;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A body's text, shared by the traces that hold the same bytes: a page answered again and again
// is held once, not copied for each request.
using BodyText = std::shared_ptr<const std::string>;

struct KeptBody {
    BodyText text;
    std::uint64_t size = 0;
    bool truncated = false;
};

// One proxied request as the monitor keeps it, its secrets already masked.
struct TraceDetail {
    std::uint64_t id = 0;
    std::string site;
    std::int64_t started_ms = 0;
    double duration_ms = 0;
    std::optional<double> upstream_offset_ms;
    std::optional<double> upstream_ms;
    std::string method;
    std::string path;
    std::string route;
    std::uint16_t status = 0;
    std::string kind;  // "page", "api" or "asset"
    bool shared = false;
    std::string client_ip;
    std::optional<std::string> framework;
    std::optional<std::uint64_t> page_id;
    std::vector<ExecutionDetail> executions;
    std::vector<Finding> findings;
    JsonMap fields;  // the canonical fields
    HeaderPairs request_headers;
    HeaderPairs response_headers;
    KeptBody request_body;
    KeptBody response_body;
    std::optional<Vitals> vitals;
};

// The counts a trace's list line and canonical fields show.
struct TraceCounters {
    std::uint32_t queries = 0;
    double query_ms = 0;
    std::uint32_t n_plus_one = 0;
    std::uint32_t duplicates = 0;
    std::uint32_t exceptions = 0;
    std::uint32_t log_errors = 0;
    std::uint32_t outgoing = 0;
    double outgoing_ms = 0;
    std::uint32_t jobs_queued = 0;
    std::uint32_t cache_hits = 0;
    std::uint32_t cache_misses = 0;
    std::uint32_t mail = 0;
    std::uint32_t js_errors = 0;
};

TraceCounters trace_counters(const TraceDetail& trace);
// The trace's first request execution, else its first OpenTelemetry one.
const ExecutionDetail* main_execution(const TraceDetail& trace);
std::optional<std::string> exception_group_of(const TraceDetail& trace);
api::TraceSummary trace_summary(const TraceDetail& trace);

} // namespace wyvel::monitor

namespace wyvel::codec {
template <>
struct Options<monitor::ExecutionDetail> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "site", .required = true},
        {.member = "source", .required = true},
    };
};
template <>
struct Options<monitor::Finding> {
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"nPlusOne", "duplicate"};
};
} // namespace wyvel::codec
