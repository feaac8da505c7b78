#pragma once
// Dump explanations as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::monitor::explain {

engine::Subsystem subsystem();

} // namespace wyvel::monitor::explain
