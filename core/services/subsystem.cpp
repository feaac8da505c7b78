#include "core/services/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/services/board.hpp"
#include "core/services/routes.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/services_of.hpp"

namespace wyvel::services {
namespace {

void make(engine::Engine& engine) { engine.services = make_board(); }

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start_enabled_services(start.engine);
    start.keep("services", start.engine->services->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "services",
        // PHP hears of the mail catcher's port from the first start on.
        .after = {"php"},
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::services

namespace wyvel::engine {

std::shared_ptr<services::Board>& services_of(Engine& engine) { return engine.services; }
const std::shared_ptr<services::Board>& services_of(const Engine& engine) { return engine.services; }

} // namespace wyvel::engine
