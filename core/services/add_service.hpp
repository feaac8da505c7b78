#pragma once
// Adding a service: its id, version and port chosen, its settings entry saved, then started.

#include "core/engine/engine_error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Puts a service of the catalogue kind `kind` into the settings and starts it; the new id, or a
// sentence saying why not. Blocks (bind tests, the site refresh); returns without waiting for the
// start. When only the start is refused, the service stays added.
engine::EngineResult<std::string> add_service(std::shared_ptr<engine::Engine> engine, std::string kind,
                                              std::optional<std::string> version,
                                              std::optional<std::uint16_t> port);

} // namespace wyvel::services
