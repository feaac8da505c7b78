#pragma once
// The scratchpads' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/scratchpads/subsystem.cpp.

#include <memory>

namespace wyvel::scratchpads {
struct ScratchpadsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<scratchpads::ScratchpadsState>& scratchpads_of(Engine& engine);
const std::shared_ptr<scratchpads::ScratchpadsState>& scratchpads_of(const Engine& engine);

} // namespace wyvel::engine
