#pragma once
// The Port sites' last checks in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/site_processes/subsystem.cpp.

#include <memory>

namespace wyvel::site_processes {
class PortStates;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<site_processes::PortStates>& port_states_of(Engine& engine);
const std::shared_ptr<site_processes::PortStates>& port_states_of(const Engine& engine);

} // namespace wyvel::engine
