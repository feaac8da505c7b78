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

// Records the service as off, stops its process and clears its texts.
asio::awaitable<engine::EngineResult<void>> stop_service(std::shared_ptr<engine::Engine> engine, std::string id);

// Takes an added service out of the settings after stopping it; with `delete_data`, also its data
// folder, which must lie inside the services folder (a failed delete is not the caller's failure).
// A built-in service is refused: it can only be turned off.
asio::awaitable<engine::EngineResult<void>> remove_service(std::shared_ptr<engine::Engine> engine, std::string id,
                                                           bool delete_data);

// Deletes `folder` and everything in it without following a link, only when it lies inside
// `services`: the id it was made from comes from config.toml. Blocks.
Status delete_service_data(const std::filesystem::path& services, const std::filesystem::path& folder);

// At daemon start: starts every service that is on and can run here, the port wait and the mail
// poll.
void start_enabled_services(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::services
