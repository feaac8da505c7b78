#pragma once
// Turning services on and off: the settings change, then the start job that runs on its own.

#include "core/base/error.hpp"
#include "core/base/task.hpp"
#include "core/engine/engine_error.hpp"
#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Records the service as on (settling a built-in service's port on its first start), saves the
// settings, refreshes the sites and spawns the start job; returns without waiting for it. A
// refused start puts its text in the service's problem text.
engine::EngineResult<TaskHandle<Status>> start_service(std::shared_ptr<engine::Engine> engine, std::string id);

// The start job: the whole start; a failure becomes the service's progress text.
asio::awaitable<Status> run_start_job(std::shared_ptr<engine::Engine> engine, Service service);

// Records the service as off, stops its process and clears its texts.
asio::awaitable<engine::EngineResult<void>> stop_service(std::shared_ptr<engine::Engine> engine, std::string id);

// At daemon start: starts every service that is on and can run here, and the port wait.
void start_enabled_services(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::services
