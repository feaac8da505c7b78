#pragma once
// The store's upkeep as this daemon runs it: on the engine's store, from start to shutdown.

#include "core/base/runtime.hpp"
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

// Puts the last hour of saved traffic minutes back into the engine's table, once at start.
asio::awaitable<void> restore_saved_traffic(std::shared_ptr<engine::Engine> engine);
// Saves every changed traffic minute, the current one too: the last write before the store closes.
asio::awaitable<void> save_all_traffic(std::shared_ptr<engine::Engine> engine);

// Starts the upkeep when the engine has a store; the upkeep reaches the engine only weakly.
StoreUpkeep start_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                               std::optional<std::chrono::milliseconds> cycle = std::nullopt);

} // namespace wyvel::daemon
