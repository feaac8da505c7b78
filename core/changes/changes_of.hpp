#pragma once
// The git changes' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/changes/subsystem.cpp.

#include <memory>

namespace wyvel::changes {
struct ChangesState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<changes::ChangesState>& changes_of(Engine& engine);
const std::shared_ptr<changes::ChangesState>& changes_of(const Engine& engine);

} // namespace wyvel::engine
