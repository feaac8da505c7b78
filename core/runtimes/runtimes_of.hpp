#pragma once
// The runtime installs' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/runtimes/subsystem.cpp.

#include <memory>

namespace wyvel::runtimes {
struct RuntimesState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<runtimes::RuntimesState>& runtimes_of(Engine& engine);
const std::shared_ptr<runtimes::RuntimesState>& runtimes_of(const Engine& engine);

} // namespace wyvel::engine
