#pragma once
// Adding a database extension to a service; PostGIS for PostgreSQL is the one there is.

#include "core/engine/engine_error.hpp"

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Records the extension in the service's settings (once) and answers at once. PostgreSQL takes it
// at its next start; a downloaded server already installed gets it in the background now, and the
// system's server without the extension's files shows why it can't have it. Blocks (saves the settings).
engine::EngineResult<void> add_service_extension(const std::shared_ptr<engine::Engine>& engine, const std::string& id,
                                                 const std::string& name);

} // namespace wyvel::services
