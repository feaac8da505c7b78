#pragma once
// The listeners on 127.0.0.1 for code running inside the sites: the dump collector and the
// OpenTelemetry endpoint (the model endpoint is the models subsystem's, core/models/endpoint.hpp).
// Each may fail alone; the daemon goes on.

#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>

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

struct SideAcceptors {
    std::optional<boost::asio::ip::tcp::acceptor> dumps, otlp;
};

// Binds the dump collector and the OpenTelemetry endpoint in order, recording their ports in the
// engine and writing the agents that name them. Before any site process can start: each takes the
// ports it finds into its environment.
SideAcceptors bind_side_listeners(asio::any_io_executor executor, engine::Engine& engine, SidePorts ports = {});

// Serves what was bound in `group`, once the proxy stands: the browser's reports reach the
// collector through it. Routes that no subsystem answers yet get 404.
void serve_side_listeners(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                          SideAcceptors bound);

} // namespace wyvel::daemon
