#pragma once
// The request monitor as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::monitor {

engine::Subsystem subsystem();

} // namespace wyvel::monitor
