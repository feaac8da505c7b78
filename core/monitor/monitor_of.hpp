#pragma once
// The request monitor's state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/monitor/subsystem.cpp.

#include <memory>

namespace wyvel::monitor {
struct MonitorState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<monitor::MonitorState>& monitor_of(Engine& engine);
const std::shared_ptr<monitor::MonitorState>& monitor_of(const Engine& engine);

} // namespace wyvel::engine
