#pragma once
// The one place the subsystems meet: their state in the engine, their routes and their members of
// the state record. A new subsystem adds a line to each.

#include "core/api/router.hpp"
#include "core/engine/state_record.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::daemon {

// Gives a new engine each subsystem's empty state.
void install_state(engine::Engine& engine);

// Each subsystem's writer of the state record, in the order of the record's `core` items.
engine::StateMembers state_members();

// The one router over the engine: every subsystem's routes. No I/O, cannot fail.
api::Router build_router(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::daemon
