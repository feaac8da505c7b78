#include "core/ca/subsystem.hpp"

#include "core/ca/routes.hpp"

namespace wyvel::ca {

engine::Subsystem subsystem() {
    return {
        .name = "ca",
        .add_routes = add_routes,
        .write_state = write_state,
    };
}

} // namespace wyvel::ca
