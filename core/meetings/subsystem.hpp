#pragma once
// Meeting notes and the voice helper: their state, routes, state members, start and stop.

#include "core/engine/subsystem.hpp"

namespace wyvel::meetings {

engine::Subsystem subsystem();

} // namespace wyvel::meetings
