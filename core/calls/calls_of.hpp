#pragma once
// The saved calls' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/calls/subsystem.cpp.

#include <memory>

namespace wyvel::calls {
struct CallsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<calls::CallsState>& calls_of(Engine& engine);
const std::shared_ptr<calls::CallsState>& calls_of(const Engine& engine);

} // namespace wyvel::engine
