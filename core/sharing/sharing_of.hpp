#pragma once
// The shares' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/sharing/subsystem.cpp.

#include <memory>

namespace wyvel::sharing {
struct SharingState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<sharing::SharingState>& sharing_of(Engine& engine);
const std::shared_ptr<sharing::SharingState>& sharing_of(const Engine& engine);

} // namespace wyvel::engine
