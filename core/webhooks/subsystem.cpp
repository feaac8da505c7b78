#include "core/webhooks/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/env_periods.hpp"
#include "core/webhooks/routes.hpp"
#include "core/webhooks/webhooks_of.hpp"
#include "core/webhooks/webhooks_start.hpp"
#include "core/webhooks/webhooks_state.hpp"

namespace wyvel::webhooks {
namespace {

void make(engine::Engine& engine) {
    engine.webhooks = webhooks::make_state();
    // Tests shorten a webhook tunnel's wait for its address and a destination's time to answer.
    if (auto ms = engine::env_ms("WYVEL_WEBHOOK_GIVE_UP_MS")) engine.webhooks->times.give_up = *ms;
    if (auto ms = engine::env_ms("WYVEL_WEBHOOK_FORWARD_LIMIT_MS")) engine.webhooks->times.forward_limit = *ms;
    // Tests lower the held bodies' limits: this many KiB per webhook, twice as many in all.
    if (auto kib = engine::env_ms("WYVEL_WEBHOOK_HELD_KIB"))
        engine.webhooks->held_limits = {static_cast<std::uint64_t>(kib->count()) << 10,
                                        static_cast<std::uint64_t>(kib->count()) << 11};
}

void load(const std::shared_ptr<engine::Engine>& engine) { open_webhooks(*engine); }

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start_webhooks(start.engine);
    start.keep("webhooks", start.engine->webhooks->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "webhooks",
        .after = {"proxy"},
        .make_state = make,
        .store_steps = add_store_open_steps,
        .load = load,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::webhooks

namespace wyvel::engine {

std::shared_ptr<webhooks::WebhooksState>& webhooks_of(Engine& engine) { return engine.webhooks; }
const std::shared_ptr<webhooks::WebhooksState>& webhooks_of(const Engine& engine) { return engine.webhooks; }

} // namespace wyvel::engine
