#pragma once
// Sites' own processes as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::site_processes {

engine::Subsystem subsystem();

} // namespace wyvel::site_processes
