#include "core/sites/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/routes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"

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

namespace wyvel::engine {

std::shared_ptr<sites::SiteRegistry>& sites_of(Engine& engine) { return engine.sites; }
const std::shared_ptr<sites::SiteRegistry>& sites_of(const Engine& engine) { return engine.sites; }
std::shared_ptr<sites::SiteVisits>& visits_of(Engine& engine) { return engine.visits; }
const std::shared_ptr<sites::SiteVisits>& visits_of(const Engine& engine) { return engine.visits; }

} // namespace wyvel::engine
