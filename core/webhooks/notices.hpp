#pragma once
// What a delivery tells the user: a notice when it is held, rejected by its signature check or
// forwarded without a good answer, at most once per delivery and kind; and the live `webhook`
// event of every summary, with delivery fixtures saved into a site's tests folder.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/webhooks/delivery_log.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

void notify_webhook_outcome(engine::Engine& engine, const DeliverySummary& summary);

// Passes every delivery summary on to the event stream and judges the settled ones; runs until
// the log's channel closes.
asio::awaitable<void> relay_delivery_news(std::weak_ptr<engine::Engine> engine, std::shared_ptr<DeliveryLog> log);

// Writes the delivery as <first destination's site>/tests/fixtures/webhooks/<name>/<event>.json.
asio::awaitable<engine::EngineResult<std::filesystem::path>> save_delivery_fixture(std::shared_ptr<engine::Engine> engine,
                                                                                   std::uint64_t id);
std::string fixture_file_stem(std::string_view name);

} // namespace wyvel::webhooks
