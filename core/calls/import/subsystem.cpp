#include "core/calls/import/subsystem.hpp"

#include "core/calls/import/import_routes.hpp"

namespace wyvel::call_import {

engine::Subsystem subsystem() {
    return {
        .name = "call import",
        .add_routes = add_routes,
    };
}

} // namespace wyvel::call_import
