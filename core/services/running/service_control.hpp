#pragma once
// Turning services on and off: the settings change, then the start job that runs on its own.

#include "core/base/result.hpp"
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

// Takes an added service out of the settings after stopping it; with `delete_data`, also moves its
// data folder, which must lie inside the services folder, to the trash. A move that fails leaves
// the folder where it was and fails with a sentence that says so, the service removed all the
// same. A built-in service is refused: it can only be turned off.
asio::awaitable<engine::EngineResult<void>> remove_service(std::shared_ptr<engine::Engine> engine, std::string id,
                                                           bool delete_data);

// Moves `folder` itself (a link stays a link) into `trash`, only when it lies inside `services`:
// the id it was made from comes from config.toml. No folder: nothing to move. Blocks.
Status trash_service_data(const std::filesystem::path& services, const std::filesystem::path& folder,
                          const std::filesystem::path& trash);

// At daemon start: starts every service that is on and can run here, the port wait and the mail
// poll.
void start_enabled_services(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::services
