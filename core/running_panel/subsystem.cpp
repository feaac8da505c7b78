#include "core/running_panel/subsystem.hpp"

#include "core/running_panel/routes.hpp"

namespace wyvel::running_panel {

engine::Subsystem subsystem() {
    return {
        .name = "running panel",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::running_panel
