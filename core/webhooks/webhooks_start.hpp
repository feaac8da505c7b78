#pragma once
// Bringing webhooks up with the daemon: the body files' sweep when the store opens, the
// deliveries log and the secrets at engine start, the share listener's handler, the relay of
// delivery summaries, the held deliveries' notices and the webhooks marked running.

#include "core/base/runtime.hpp"
#include "core/store/open_store.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

void add_store_open_steps(store::StoreOpenOptions& options, const std::filesystem::path& data_dir);
// After the main store opened (or didn't): the log, the secrets, and the orphans of removed
// webhooks dropped. Blocks.
void open_webhooks(engine::Engine& engine);
// Once the share listener is bound.
void start_webhooks(std::shared_ptr<engine::Engine> engine);
// The store upkeep's retention step.
std::function<asio::awaitable<void>(std::int64_t now_ms)> webhook_retention(std::weak_ptr<engine::Engine> engine);
// The state record's webhook views. Blocks on the store (the record is built off the runtime).
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::webhooks
