#pragma once
// The spans of OpenTelemetry traces, gathered per trace until the trace is whole (or has waited
// long enough), then turned into one monitor batch of the shape the language agents post.

#include "core/monitor/otlp/otlp_records.hpp"
#include "core/monitor/wire_records.hpp"

#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wyvel::monitor {

// A pending trace's place in the order of age.
struct TraceAge {
    std::chrono::steady_clock::time_point first_seen;
    const std::string* trace_id;  // the table's own key, which stays put while the entry lives
};

struct PendingTrace {
    std::vector<OtlpSpan> spans;
    std::chrono::steady_clock::time_point first_seen;
    std::size_t bytes = 0;  // what its spans hold (held_bytes)
    std::list<TraceAge>::iterator age;
};

// Past either cap the oldest traces are handed on as they stand.
struct PendingTraces {
    static constexpr std::size_t capacity = 2000;
    static constexpr std::size_t byte_capacity = 32 * 1024 * 1024;
    static constexpr std::chrono::seconds stale_after{10};
    std::unordered_map<std::string, PendingTrace> traces;  // by raw trace id
    // Oldest first, equal instants in arrival order: the bound and the tick take from the front
    // instead of looking over the whole table for each trace.
    std::list<TraceAge> by_age;
    std::size_t bytes = 0;

    PendingTraces() = default;
    // A copy's ages would point into the original's table.
    PendingTraces(const PendingTraces&) = delete;
    PendingTraces& operator=(const PendingTraces&) = delete;
};

// The span standing for the whole execution: a parentless (or orphaned) server span first, else
// the earliest parentless one; among equal starts the one listed first.
const OtlpSpan* find_root_span(const std::vector<OtlpSpan>& spans);
// Empty, or one batch; spans without a root are dropped.
std::vector<Batch> assemble_otlp_trace(std::vector<OtlpSpan> spans, const std::string& token);
std::optional<std::string> http_status_text(const AttributeMap& attributes);

// Adds one export's spans; gives the batches of the traces that became whole or were pushed out.
std::vector<Batch> buffer_otlp_spans(PendingTraces& table, std::vector<OtlpSpan> spans,
                                     std::chrono::steady_clock::time_point now, const std::string& token);
// The traces that waited `stale_after` or longer.
std::vector<Batch> take_stale_traces(PendingTraces& table, std::chrono::steady_clock::time_point now,
                                     const std::string& token);

} // namespace wyvel::monitor
