#pragma once
// The local models' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/models/subsystem.cpp.

#include <memory>

namespace wyvel::models {
struct ModelsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<models::ModelsState>& models_of(Engine& engine);
const std::shared_ptr<models::ModelsState>& models_of(const Engine& engine);

} // namespace wyvel::engine
