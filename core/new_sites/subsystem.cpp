#include "core/new_sites/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/new_sites/new_site.hpp"
#include "core/new_sites/new_site_jobs.hpp"
#include "core/new_sites/new_sites_of.hpp"
#include "core/new_sites/routes.hpp"

namespace wyvel::new_sites {
namespace {

void make(engine::Engine& engine) { engine.new_sites = std::make_shared<NewSiteJobs>(); }

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.keep("new sites", start.engine->new_sites->tasks);
    co_return Status{};
}

void stop(engine::Engine& engine) { stop_new_site_jobs(engine); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "new sites",
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
        .stop = stop,
    };
}

} // namespace wyvel::new_sites

namespace wyvel::engine {

std::shared_ptr<new_sites::NewSiteJobs>& new_sites_of(Engine& engine) { return engine.new_sites; }
const std::shared_ptr<new_sites::NewSiteJobs>& new_sites_of(const Engine& engine) { return engine.new_sites; }

} // namespace wyvel::engine
