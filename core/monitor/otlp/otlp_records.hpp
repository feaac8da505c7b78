#pragma once
// OTLP trace and log exports, in JSON or protobuf, read into flat spans and log records, and the
// log records split into the log events of proxied requests and canonical log lines.

#include "core/base/result.hpp"
#include "core/monitor/otlp/otlp_wire.hpp"
#include "core/monitor/wire_records.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor {

// Attribute name to value, ordered by name.
using AttributeMap = JsonMap;

struct OtlpSpanEvent {
    std::string name;
    std::uint64_t time_unix_nano = 0;
    AttributeMap attributes;
};

struct OtlpSpan {
    std::string trace_id;  // raw bytes
    std::string span_id;
    std::string parent_span_id;
    std::string name;
    std::int32_t kind = 0;  // 2 server, 3 client, 4 producer
    std::uint64_t start_time_unix_nano = 0;
    std::uint64_t end_time_unix_nano = 0;
    AttributeMap attributes;
    std::vector<OtlpSpanEvent> events;
    std::string status_message;
    bool is_error = false;
    AttributeMap resource;
};

struct OtlpLog {
    std::string trace_id;
    std::string level;
    std::string body;
    std::uint64_t time_ns = 0;
    AttributeMap attributes;
    AttributeMap resource;
};

struct RequestLogEntry {
    std::string site;
    std::vector<ExecutionEvent> events;
};

struct RequestLogs {
    std::map<std::uint64_t, RequestLogEntry> by_request;
    std::vector<std::string> canonical_texts;
};

// In export order; an error text (the reader's or the decoder's) when the body doesn't read.
Result<std::vector<OtlpSpan>> read_otlp_spans(std::string_view body, bool json);
Result<std::vector<OtlpLog>> read_otlp_logs(std::string_view body, bool json);
RequestLogs split_log_records(std::vector<OtlpLog> logs);

// JSON form: an AnyValue object, and a list of KeyValue objects as a map.
nlohmann::json read_any_value(const nlohmann::json& value);
AttributeMap collect_otlp_attributes(const nlohmann::json& list);
// Protobuf form.
nlohmann::json otlp_value_from_proto(const std::optional<otlp::AnyValue>& value);
// "wyvel.site", else "service.name", else "unknown".
std::string site_of_resource(const AttributeMap& resource);
// The request id the proxy puts in the trace ids it starts: "wyvel", three zero bytes, then the
// id big-endian; none for any other id, and for id 0.
std::optional<std::uint64_t> proxy_request_id(std::string_view trace_id);

// Slowest first by `durationUs` (0 when missing), keeping the order of equal ones.
bool compare_by_duration(const nlohmann::json& a, const nlohmann::json& b);

} // namespace wyvel::monitor
