/*
 * Describes the explain feature to the engine as a name and a route hook.
 */
#include "core/monitor/explain/subsystem.hpp"

#include "core/monitor/explain/dump_routes.hpp"

namespace wyvel::monitor::explain {

engine::Subsystem subsystem() {
    return {
        .name = "explain",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::monitor::explain
