#pragma once
// The one place the subsystems meet: the list of their descriptors (core/engine/subsystem.hpp),
// and the engine's state, router and state record built from it.

#include "core/api/router.hpp"
#include "core/engine/state_record.hpp"
#include "core/engine/subsystem.hpp"

#include <memory>
#include <span>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::daemon {

// Every subsystem, in start order.
std::span<const engine::Subsystem> subsystems();

// Gives a new engine each subsystem's empty state.
void install_state(engine::Engine& engine);

// Each subsystem's load, in list order, once the settings are read and the store is open. Blocks.
void load_state(const std::shared_ptr<engine::Engine>& engine);

// Each subsystem's writer of the state record, in list order.
engine::StateMembers state_members();

// The one router over the engine: every subsystem's routes. No I/O, cannot fail.
api::Router build_router(std::shared_ptr<engine::Engine> engine);

} // namespace wyvel::daemon
