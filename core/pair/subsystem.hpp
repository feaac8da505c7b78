#pragma once
// Pair calls as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::pair {

engine::Subsystem subsystem();

} // namespace wyvel::pair
