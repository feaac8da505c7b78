#include "core/sharing/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/env_periods.hpp"
#include "core/sharing/routes.hpp"
#include "core/sharing/shares.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"

namespace wyvel::sharing {
namespace {

void make(engine::Engine& engine) {
    engine.sharing = sharing::make_state();
    // Tests shorten a share's minute, its tunnel's wait for an address and the publish wait.
    if (auto ms = engine::env_ms("WYVEL_SHARE_MINUTE_MS")) engine.sharing->times.minute = *ms;
    if (auto ms = engine::env_ms("WYVEL_SHARE_GIVE_UP_MS")) engine.sharing->times.give_up = *ms;
    if (auto ms = engine::env_ms("WYVEL_SHARE_PUBLISH_WAIT_MS")) engine.sharing->checks.publish_wait = *ms;
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    // The proxy's sharing rules before the first tunnel can reach it.
    auto rules = [engine = start.engine] { start_sharing(*engine); };
    co_await run_blocking(std::move(rules));
    start.engine->sharing->tasks.spawn(start.executor, count_tunnel_requests(start.engine));
    start.keep("sharing", start.engine->sharing->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "sharing",
        .after = {"proxy"},
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::sharing

namespace wyvel::engine {

std::shared_ptr<sharing::SharingState>& sharing_of(Engine& engine) { return engine.sharing; }
const std::shared_ptr<sharing::SharingState>& sharing_of(const Engine& engine) { return engine.sharing; }

} // namespace wyvel::engine
