#include "core/changes/subsystem.hpp"

#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/routes.hpp"
#include "core/engine/engine.hpp"

namespace wyvel::changes {
namespace {

void make(engine::Engine& engine) { engine.changes = changes::make_state(); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "changes",
        .make_state = make,
        .add_routes = add_routes,
    };
}

} // namespace wyvel::changes

namespace wyvel::engine {

std::shared_ptr<changes::ChangesState>& changes_of(Engine& engine) { return engine.changes; }
const std::shared_ptr<changes::ChangesState>& changes_of(const Engine& engine) { return engine.changes; }

} // namespace wyvel::engine
