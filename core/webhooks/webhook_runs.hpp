#pragma once
// Making a webhook reachable and unreachable: its quick tunnel or its name on the user's domain,
// the host the share listener knows it by, the watch that finds its public address, and bringing
// webhooks back at the daemon's start.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/webhooks/webhooks_state.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

inline constexpr std::string_view internal_host_suffix = ".webhook.wyvel.invalid";

// Marks the webhook running and brings it up; succeeds at once when it is connecting or live.
asio::awaitable<engine::EngineResult<void>> start_webhook(std::shared_ptr<engine::Engine> engine, std::string id);
// Takes it down and marks it stopped.
asio::awaitable<engine::EngineResult<void>> stop_webhook(std::shared_ptr<engine::Engine> engine, std::string id);
// Takes down what a start made (host, tunnel, DNS record, live entry); never fails.
asio::awaitable<void> remove_webhook_route(std::shared_ptr<engine::Engine> engine, std::string id,
                                           WebhookSettings settings);
// Starts every webhook marked running, each in a task of its own, when webhooks are turned on.
void resume_webhooks(std::shared_ptr<engine::Engine> engine);
// Whether anything but `except` needs the shared named tunnel: a site shared on the domain or
// another webhook on it that hasn't failed.
bool named_tunnel_in_use(const engine::Engine& engine, const std::optional<std::string>& except);
// The webhook's name when it is one a host label may carry; otherwise none.
std::optional<std::string> usable_name(const WebhookSettings& settings);

} // namespace wyvel::webhooks
