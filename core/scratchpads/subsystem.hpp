#pragma once
// Scratchpads as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::scratchpads {

engine::Subsystem subsystem();

} // namespace wyvel::scratchpads
