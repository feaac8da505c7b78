#pragma once
// Webhook definitions as the API changes them: the checks a definition must pass, creating,
// changing and deleting one with its secret, holding, the kept days of deliveries, finding a
// webhook by id or name, and the list view with live state and delivery counts.

#include "core/api/records/webhook_records.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/webhooks/delivery_log.hpp"
#include "core/webhooks/webhooks_state.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

using api::webhooks::WebhookView;

std::optional<std::string> webhook_name_error(std::string_view name);
std::optional<std::string> site_path_error(std::string_view path);
// The first rule the definition breaks; `id` is the webhook being changed.
engine::EngineResult<void> check_webhook_settings(const engine::Engine& engine, const std::optional<std::string>& id,
                                                  const WebhookSettings& settings);

// The id `key` names: an id first, else the first webhook (by id) with that name.
engine::EngineResult<std::string> resolve_webhook(const engine::Engine& engine, const std::string& key);

asio::awaitable<engine::EngineResult<std::string>> create_webhook(std::shared_ptr<engine::Engine> engine,
                                                                  WebhookSettings settings,
                                                                  std::optional<std::string> secret);
asio::awaitable<engine::EngineResult<void>> update_webhook(std::shared_ptr<engine::Engine> engine, std::string id,
                                                           WebhookSettings settings, std::optional<std::string> secret);
asio::awaitable<engine::EngineResult<void>> delete_webhook(std::shared_ptr<engine::Engine> engine, std::string id);

// Blocks (config.toml).
engine::EngineResult<void> set_webhook_hold(engine::Engine& engine, const std::string& id, bool enabled);
engine::EngineResult<void> set_webhook_keep_days(engine::Engine& engine, std::uint32_t days);

// The ids defined when it is called (the engine held weakly); for the prune's kept list.
std::function<std::optional<std::vector<std::string>>()> defined_webhook_ids(std::weak_ptr<engine::Engine> engine);

std::string secret_hint(std::string_view secret);
// Named webhooks by name, then the rest by id.
std::vector<WebhookView> webhooks_view(const engine::Engine& engine, const DeliveryCounts& counts);

} // namespace wyvel::webhooks
