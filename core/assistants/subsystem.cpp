#include "core/assistants/subsystem.hpp"

#include "core/assistants/assistant_routes.hpp"

namespace wyvel::assistants {

engine::Subsystem subsystem() {
    return {
        .name = "assistants",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::assistants
