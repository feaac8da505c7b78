#pragma once
// The services' board in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/services/subsystem.cpp.

#include <memory>

namespace wyvel::services {
struct Board;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<services::Board>& services_of(Engine& engine);
const std::shared_ptr<services::Board>& services_of(const Engine& engine);

} // namespace wyvel::engine
