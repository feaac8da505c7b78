#pragma once
// Saved calls as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::calls {

engine::Subsystem subsystem();

} // namespace wyvel::calls
