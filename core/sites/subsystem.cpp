#include "core/sites/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/routes.hpp"
#include "core/sites/site_registry.hpp"

namespace wyvel::sites {
namespace {

void make(engine::Engine& engine) {
    engine.sites = make_registry();
    engine.visits = std::make_shared<SiteVisits>();
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "sites",
        .make_state = make,
        .add_routes = add_routes,
    };
}

} // namespace wyvel::sites
