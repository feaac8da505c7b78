#pragma once
// What a record held in memory costs, near enough to bound the monitor's holdings by bytes: the
// record's own size, its strings' and containers' heap, and a node's overhead per map entry.

#include "core/monitor/otlp/otlp_records.hpp"
#include "core/monitor/trace_model.hpp"
#include "core/monitor/wire_records.hpp"

#include <cstddef>

namespace wyvel::monitor {

std::size_t held_bytes(const JsonMap& map);
std::size_t held_bytes(const AttrMap& map);
std::size_t held_bytes(const OtlpSpan& span);
std::size_t held_bytes(const ExecutionEvent& event);
std::size_t held_bytes(const ExecutionDetail& execution);
std::size_t held_bytes(const TraceDetail& trace);

} // namespace wyvel::monitor
