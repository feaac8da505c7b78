/*
 * Describes the importer to the engine: its name and route hook.
 */
#include "core/importer/subsystem.hpp"

#include "core/importer/routes.hpp"

namespace wyvel::importer {

engine::Subsystem subsystem() {
    return {
        .name = "importer",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::importer
