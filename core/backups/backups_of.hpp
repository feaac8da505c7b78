#pragma once
// The backups' state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/backups/subsystem.cpp.

#include <memory>

namespace wyvel::backups {
struct BackupsState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<backups::BackupsState>& backups_of(Engine& engine);
const std::shared_ptr<backups::BackupsState>& backups_of(const Engine& engine);

} // namespace wyvel::engine
