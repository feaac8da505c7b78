#pragma once
// Builds the daemon's one engine: the settings, the main store and the members made at start.

#include "core/engine/engine.hpp"

#include <filesystem>
#include <memory>

namespace wyvel::engine {

// Blocking; the daemon runs it on the blocking pool. A settings file that can't be read ends the
// start; a store that can't be opened leaves the engine without one.
EngineResult<std::shared_ptr<Engine>> engine_start(std::filesystem::path data_dir);

} // namespace wyvel::engine
