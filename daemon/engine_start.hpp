#pragma once
// Builds the daemon's one engine: the settings, the subsystems' state, the certificate authority,
// the main store and the notices of the start.

#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::daemon {

// Blocking; the daemon runs it on the blocking pool. A settings file that can't be read ends the
// start; a store that can't be opened leaves the engine without one.
engine::EngineResult<std::shared_ptr<engine::Engine>> engine_start(std::filesystem::path data_dir);

} // namespace wyvel::daemon
