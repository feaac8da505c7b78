#include "core/overview/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/env_periods.hpp"
#include "core/overview/overview_of.hpp"
#include "core/overview/port_sites.hpp"
#include "core/overview/routes.hpp"
#include "core/overview/site_overview.hpp"
#include "core/sites/site_registry.hpp"

namespace wyvel::overview {
namespace {

void make(engine::Engine& engine) {
    engine.overview = std::make_shared<OverviewState>();
    // Tests wait for the checks they make themselves rather than race the periodic one.
    if (auto ms = engine::env_ms("WYVEL_PORT_RECHECK_MS")) engine.overview->port_recheck = *ms;
}

asio::awaitable<Status> late_start(engine::SubsystemStart& start) {
    start.engine->sites->tasks.spawn(start.executor, port_sites_loop(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "overview",
        .after = {"sites"},
        .make_state = make,
        .add_routes = add_routes,
        .late_start = late_start,
    };
}

} // namespace wyvel::overview

namespace wyvel::engine {

std::shared_ptr<overview::OverviewState>& overview_of(Engine& engine) { return engine.overview; }
const std::shared_ptr<overview::OverviewState>& overview_of(const Engine& engine) { return engine.overview; }

} // namespace wyvel::engine
