#pragma once
// Moving a configured service to another port.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/services/catalogue.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Records the port in the service's settings entry and refreshes the sites. Invalid with the clash
// sentence when another configured service holds a port the change needs; only configured
// services are compared. Blocks.
engine::EngineResult<void> set_service_port(engine::Engine& engine, const std::string& id, ServiceKind kind,
                                            std::uint16_t port);

// The whole of POST /v1/services/{id}/port: ports below 1024 are refused, none gives the kind's
// default port back, and a service that isn't stopped starts again on its new port.
asio::awaitable<engine::EngineResult<void>> change_service_port(std::shared_ptr<engine::Engine> engine, std::string id,
                                                                std::optional<std::uint16_t> port);

} // namespace wyvel::services
