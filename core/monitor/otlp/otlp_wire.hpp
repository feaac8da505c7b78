#pragma once
// The protobuf form of OTLP trace and log exports, read into the few messages and fields the
// monitor uses. Written by hand: Debian ships no OTLP schema, and a generic protobuf library gives
// neither a nesting limit nor errors that name the message and field where a body went wrong.

#include "core/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor::otlp {

struct KeyValue;

struct AnyValue {
    enum class Kind : std::uint8_t { none, string, boolean, integer, floating, array, kvlist, bytes };
    Kind kind = Kind::none;
    std::string text;  // string and bytes
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0;
    std::vector<AnyValue> array;
    std::vector<KeyValue> kvlist;
};

struct KeyValue {
    std::string key;
    std::optional<AnyValue> value;
};

struct Resource {
    std::vector<KeyValue> attributes;
};

struct Status {
    std::int32_t code = 0;
    std::string message;
};

struct SpanEvent {
    std::uint64_t time_unix_nano = 0;
    std::string name;
    std::vector<KeyValue> attributes;
};

struct Span {
    std::string trace_id;
    std::string span_id;
    std::string parent_span_id;
    std::string name;
    std::int32_t kind = 0;
    std::uint64_t start_time_unix_nano = 0;
    std::uint64_t end_time_unix_nano = 0;
    std::vector<KeyValue> attributes;
    std::vector<SpanEvent> events;
    std::optional<Status> status;
};

struct ScopeSpans {
    std::vector<Span> spans;
};

struct ResourceSpans {
    std::optional<Resource> resource;
    std::vector<ScopeSpans> scope_spans;
};

struct ExportTraceServiceRequest {
    std::vector<ResourceSpans> resource_spans;
};

struct LogRecord {
    std::uint64_t time_unix_nano = 0;
    std::uint64_t observed_time_unix_nano = 0;
    std::int32_t severity_number = 0;
    std::string severity_text;
    std::optional<AnyValue> body;
    std::vector<KeyValue> attributes;
    std::string trace_id;
    std::string span_id;
};

struct ScopeLogs {
    std::vector<LogRecord> log_records;
};

struct ResourceLogs {
    std::optional<Resource> resource;
    std::vector<ScopeLogs> scope_logs;
};

struct ExportLogsServiceRequest {
    std::vector<ResourceLogs> resource_logs;
};

// Messages nest at most this deep, the export request counting as the first level.
inline constexpr int max_nesting = 100;
// A body decodes to at most this many messages: two-byte messages would otherwise turn 16 MiB
// into gigabytes of records.
inline constexpr std::size_t max_messages = 400'000;

// The whole body or one error naming the fault and the path of messages and fields it lies in.
Result<ExportTraceServiceRequest> decode_otlp_traces(std::string_view body);
Result<ExportLogsServiceRequest> decode_otlp_logs(std::string_view body);

} // namespace wyvel::monitor::otlp
