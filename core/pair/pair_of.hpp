#pragma once
// The pair call's state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/pair/subsystem.cpp.

#include <memory>

namespace wyvel::pair {
struct PairState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<pair::PairState>& pair_of(Engine& engine);
const std::shared_ptr<pair::PairState>& pair_of(const Engine& engine);

} // namespace wyvel::engine
