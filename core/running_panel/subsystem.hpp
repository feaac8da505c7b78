#pragma once
// The running panel as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::running_panel {

engine::Subsystem subsystem();

} // namespace wyvel::running_panel
