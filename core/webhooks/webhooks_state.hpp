#pragma once
// What the engine keeps of webhooks: the deliveries log, the live state of started webhooks, the
// signing secrets, the notices already given, and the tasks that follow tunnels and deliveries.
// Also the reads and writes of the webhook definitions in the settings.

#include "core/api/records/webhook_records.hpp"
#include "core/base/task_group.hpp"
#include "core/engine/engine_error.hpp"
#include "core/webhooks/delivery_log.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

using api::webhooks::WebhookSettings;

// A started webhook: "connecting", "live" or "failed", and the start (generation) that owns it.
struct LiveWebhook {
    std::string status;
    std::optional<std::string> url;
    std::optional<std::string> error;
    std::uint64_t generation = 0;
    bool named = false;
};

// The periods of webhooks; tests shorten them.
struct WebhookTimes {
    std::chrono::milliseconds give_up{std::chrono::minutes(1)};  // a quick tunnel's wait for its address
    std::chrono::milliseconds poll_waiting{500};
    std::chrono::milliseconds poll_live{std::chrono::seconds(3)};
    std::chrono::milliseconds forward_limit{std::chrono::seconds(100)};  // one destination's answer
};

struct WebhooksState {
    std::shared_ptr<DeliveryLog> log = open_memory_deliveries();

    mutable std::mutex live_lock;
    std::map<std::string, LiveWebhook> live;
    std::atomic<std::uint64_t> next_generation{1};

    // Signing secrets by webhook id, and every id the secrets file ever held (never drawn again).
    mutable std::mutex secrets_lock;
    std::map<std::string, std::string> secrets;
    std::set<std::string> used_ids;

    // The (delivery, kind) notices already raised, oldest first.
    std::mutex notices_lock;
    std::deque<std::pair<std::uint64_t, std::string>> noticed;

    WebhookTimes times;
    HeldLimits held_limits;  // given to the log when it opens
    TaskGroup tasks;
};

std::shared_ptr<WebhooksState> make_state();

// Lower-case hex of `bytes` bytes from the system's cryptographic generator.
std::string random_hex(std::size_t bytes);

struct FoundWebhook {
    std::string id;
    WebhookSettings settings;
    std::optional<std::string> secret;
};

// The definitions that read; one that doesn't is logged and left out.
std::map<std::string, WebhookSettings> webhook_definitions(const config::Config& config);
// Invalid "There's no webhook called {id}".
engine::EngineResult<FoundWebhook> find_webhook_settings(const engine::Engine& engine, const std::string& id);
// Saves config.toml with the definition replaced (none removes it); nothing changes when the save fails.
engine::EngineResult<void> write_definition(engine::Engine& engine, const std::string& id,
                                            std::optional<WebhookSettings> settings);
// Changes one stored definition in place; an id no longer defined changes nothing but still saves.
engine::EngineResult<void> change_definition(engine::Engine& engine, const std::string& id,
                                             const std::function<void(WebhookSettings&)>& change);

std::optional<std::string> webhook_secret(const engine::Engine& engine, const std::string& id);
std::map<std::string, std::string> webhook_secrets_snapshot(const engine::Engine& engine);
// Stores the trimmed secret (an empty one removes it) and saves secrets/webhooks.json; the table
// changes only when the file was saved. Blocks.
engine::EngineResult<void> set_webhook_secret(engine::Engine& engine, const std::string& id,
                                              const std::optional<std::string>& secret);
bool webhook_id_ever_used(const engine::Engine& engine, const std::string& id);

std::optional<LiveWebhook> live_webhook_state(const engine::Engine& engine, const std::string& id);
void set_live_webhook_state(engine::Engine& engine, const std::string& id, std::optional<LiveWebhook> live);
// Changes the record only while it belongs to `generation`; announces the state either way.
void update_live_webhook_state(engine::Engine& engine, const std::string& id, std::uint64_t generation,
                               std::string status, std::optional<std::string> url, std::optional<std::string> error);
bool is_webhook_active(const std::optional<LiveWebhook>& live);
// True the first time the pair is seen; at most 500 pairs are remembered.
bool notice_once(engine::Engine& engine, std::uint64_t delivery, std::string_view kind);

} // namespace wyvel::webhooks
