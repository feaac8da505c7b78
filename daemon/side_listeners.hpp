#pragma once
// The listeners on 127.0.0.1 for code running inside the sites: the dump collector and the
// OpenTelemetry endpoint (the model endpoint is the models subsystem's, core/models/endpoint.hpp).
// Each may fail alone; the daemon goes on.

#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"

#include <cstdint>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::daemon {

struct SidePorts {
    std::uint16_t dumps = 9913;
    std::uint16_t otlp = 9914;
};

// Largest request body the collector and the OpenTelemetry endpoint take.
inline constexpr std::size_t side_body_limit = 16 * 1024 * 1024;

// Binds the dump collector and the OpenTelemetry endpoint in order and serves them in `group`,
// recording their ports in the engine. Routes that no subsystem answers yet get 404.
void start_side_listeners(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          SidePorts ports = {});

} // namespace wyvel::daemon
