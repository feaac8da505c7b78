#pragma once
// The engine's routes: health, stopping, the event stream, the state record and the settings the
// app's screens change.

#include "core/api/router.hpp"
#include "core/engine/state_record.hpp"

namespace wyvel::engine {

// `members`: the subsystems' writers of the state record.
void add_routes(api::Router& router, StateMembers members);

} // namespace wyvel::engine
