#include "core/scratchpads/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/scratchpads/scratchpad_ops.hpp"
#include "core/scratchpads/scratchpad_registry.hpp"
#include "core/scratchpads/scratchpad_routes.hpp"
#include "core/scratchpads/scratchpads_of.hpp"

namespace wyvel::scratchpads {
namespace {

void make(engine::Engine& engine) {
    engine.scratchpads = scratchpads::make_state();
    engine.site_name_followers.push_back([&engine](const std::string& from, const std::optional<std::string>& to) {
        if (to) move_site_scratchpads(engine, from, *to);
        else forget_site_scratchpads(engine, from);
    });
}

void load(const std::shared_ptr<engine::Engine>& engine) { load_scratchpads_state(*engine); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "scratchpads",
        .make_state = make,
        .load = load,
        .add_routes = add_routes,
    };
}

} // namespace wyvel::scratchpads

namespace wyvel::engine {

std::shared_ptr<scratchpads::ScratchpadsState>& scratchpads_of(Engine& engine) { return engine.scratchpads; }
const std::shared_ptr<scratchpads::ScratchpadsState>& scratchpads_of(const Engine& engine) {
    return engine.scratchpads;
}

} // namespace wyvel::engine
