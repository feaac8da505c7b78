#include "core/logfiles/subsystem.hpp"

#include "core/logfiles/routes.hpp"

namespace wyvel::logfiles {

engine::Subsystem subsystem() {
    return {
        .name = "log files",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::logfiles
