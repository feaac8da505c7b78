#pragma once
// The monitor's findings the user hears about: a slow route, an N+1, a new exception, poor page
// vitals and a failed job. Each is told once per trace; a repeat merges by its key.

#include "core/base/runtime.hpp"
#include "core/monitor/trace_model.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
struct NotificationInput;
} // namespace wyvel::engine

namespace wyvel::monitor {

struct MonitorState;

// The first poor vital in the order LCP, INP, CLS, with its name and value as written; none when
// every present vital is within its limit.
struct PoorVital {
    std::string name;
    std::string value;
};
std::optional<PoorVital> first_poor_vital(const Vitals& vitals);

// Raises what a trace announced by the collector calls for. An exception that may be new is
// checked against the history in a task of `state`'s group, off the caller.
void notify_trace(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                  const std::shared_ptr<MonitorState>& state, const TraceDetail& trace);
void notify_execution(engine::Engine& engine, const ExecutionDetail& execution);

} // namespace wyvel::monitor
