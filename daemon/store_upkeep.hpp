#pragma once
// The store's upkeep as this daemon runs it: on the engine's store, from start to shutdown.

#include "core/base/task.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::store {
struct UpkeepHost;
}

namespace wyvel::daemon {

// The cycle from WYVEL_STORE_UPKEEP_CYCLE_MS (milliseconds, above 0), so tests can watch cycles
// pass; none (the default minute) otherwise.
std::optional<std::chrono::milliseconds> env_upkeep_cycle();

struct StoreUpkeep {
    std::shared_ptr<store::UpkeepHost> host;
    TaskHandle<void> task;

    // Ends the upkeep; the store may be closed after this.
    void stop();
};

// Starts the upkeep when the engine has a store; the upkeep reaches the engine only weakly.
StoreUpkeep start_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                               std::optional<std::chrono::milliseconds> cycle = std::nullopt);

} // namespace wyvel::daemon
