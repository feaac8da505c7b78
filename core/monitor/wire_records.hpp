#pragma once
// What a monitor agent posts: one batch per part of an execution, with its events, and the end
// and page timings in the last one. Read by the strict codec, as objects or as arrays.

#include "core/api/records/trace_records.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::monitor {

using api::ExecutionSource;
using JsonMap = std::map<std::string, nlohmann::json>;
// An event's attributes by name; each value keeps its members in the order they were written.
using AttrMap = std::map<std::string, nlohmann::ordered_json>;

struct WireExecution {
    std::string id;
    ExecutionSource source = ExecutionSource::request;
    std::optional<std::uint64_t> request_id;
    std::optional<std::uint64_t> origin_request_id;
    std::optional<std::uint64_t> page_id;
    std::optional<double> started_at_us;
    std::optional<std::string> name;
    std::optional<std::string> framework;
    std::optional<double> queued_at_us;
};
BOOST_DESCRIBE_STRUCT(WireExecution, (),
                      (id, source, request_id, origin_request_id, page_id, started_at_us, name, framework,
                       queued_at_us))

struct Vitals {
    std::optional<double> ttfb_ms;
    std::optional<double> fcp_ms;
    std::optional<double> lcp_ms;
    std::optional<double> cls;
    std::optional<double> inp_ms;
    std::optional<double> load_ms;
    bool operator==(const Vitals&) const = default;
};
BOOST_DESCRIBE_STRUCT(Vitals, (), (ttfb_ms, fcp_ms, lcp_ms, cls, inp_ms, load_ms))

struct End {
    std::optional<double> duration_us;
    std::optional<std::string> status;
    std::optional<std::string> route;
    std::optional<std::int64_t> memory_kb;
    JsonMap stages;
    std::optional<nlohmann::json> user_id;
};
BOOST_DESCRIBE_STRUCT(End, (), (duration_us, status, route, memory_kb, stages, user_id))

struct ExecutionEvent {
    std::string kind;
    std::optional<std::int64_t> offset_us;
    std::optional<std::int64_t> duration_us;
    std::optional<std::string> stage;
    std::optional<std::string> fingerprint;
    std::optional<std::string> name;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
    std::optional<std::string> status;
    AttrMap attrs;
    bool operator==(const ExecutionEvent&) const = default;
};
BOOST_DESCRIBE_STRUCT(ExecutionEvent, (),
                      (kind, offset_us, duration_us, stage, fingerprint, name, file, line, status, attrs))

struct Batch {
    std::uint32_t v = 0;
    std::string token;
    std::string site;
    WireExecution execution;
    std::vector<ExecutionEvent> events;
    std::optional<End> end;
    std::optional<Vitals> vitals;
    JsonMap fields;
};
BOOST_DESCRIBE_STRUCT(Batch, (), (v, token, site, execution, events, end, vitals, fields))

// One stack frame of an exception's "trace" attribute.
struct Frame {
    std::string file;
    std::uint32_t line = 0;
    std::string function;
    bool in_app = false;
};
BOOST_DESCRIBE_STRUCT(Frame, (), (file, line, function, in_app))

} // namespace wyvel::monitor

namespace wyvel::codec {

template <>
struct Options<monitor::WireExecution> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "source", .required = true},
        {.member = "request_id", .left_off = true},
        {.member = "origin_request_id", .left_off = true},
        {.member = "page_id", .left_off = true},
        {.member = "started_at_us", .left_off = true},
        {.member = "name", .left_off = true},
        {.member = "framework", .left_off = true},
        {.member = "queued_at_us", .left_off = true},
    };
};
template <>
struct Options<monitor::Vitals> {
    static constexpr FieldOption fields[] = {
        {.member = "ttfb_ms", .left_off = true}, {.member = "fcp_ms", .left_off = true},
        {.member = "lcp_ms", .left_off = true},  {.member = "cls", .left_off = true},
        {.member = "inp_ms", .left_off = true},  {.member = "load_ms", .left_off = true},
    };
};
template <>
struct Options<monitor::End> {
    static constexpr FieldOption fields[] = {
        {.member = "duration_us", .left_off = true}, {.member = "status", .left_off = true},
        {.member = "route", .left_off = true},       {.member = "memory_kb", .left_off = true},
        {.member = "user_id", .left_off = true},
    };
};
template <>
struct Options<monitor::ExecutionEvent> {
    static constexpr FieldOption fields[] = {
        {.member = "offset_us", .left_off = true},   {.member = "duration_us", .left_off = true},
        {.member = "stage", .left_off = true},       {.member = "fingerprint", .left_off = true},
        {.member = "name", .left_off = true},        {.member = "file", .left_off = true},
        {.member = "line", .left_off = true},        {.member = "status", .left_off = true},
    };
};
template <>
struct Options<monitor::Batch> {
    static constexpr FieldOption fields[] = {
        {.member = "v", .required = true},
        {.member = "site", .required = true},
        {.member = "execution", .required = true},
        {.member = "end", .left_off = true},
        {.member = "vitals", .left_off = true},
    };
    static constexpr bool long_array_is_length = true;
};

} // namespace wyvel::codec
