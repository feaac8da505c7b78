#include "core/site_processes/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/site_processes/port_states_of.hpp"
#include "core/site_processes/routes.hpp"
#include "core/site_processes/setting_routes.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/site_processes/trust_routes.hpp"
#include "core/sites/site_registry.hpp"

namespace wyvel::site_processes {
namespace {

void make(engine::Engine& engine) { engine.port_states = std::make_shared<PortStates>(); }

void add_all_routes(api::Router& router) {
    add_routes(router);
    add_setting_routes(router);
    add_trust_routes(router);
}

asio::awaitable<Status> late_start(engine::SubsystemStart& start) {
    start.engine->sites->tasks.spawn(start.executor, start_kept_processes(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "site processes",
        .after = {"sites"},
        .make_state = make,
        .add_routes = add_all_routes,
        .write_state = write_state,
        .late_start = late_start,
    };
}

} // namespace wyvel::site_processes

namespace wyvel::engine {

std::shared_ptr<site_processes::PortStates>& port_states_of(Engine& engine) { return engine.port_states; }
const std::shared_ptr<site_processes::PortStates>& port_states_of(const Engine& engine) {
    return engine.port_states;
}

} // namespace wyvel::engine
