#pragma once
// Terminals as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::terminals {

engine::Subsystem subsystem();

} // namespace wyvel::terminals
