#pragma once
// Sites' log files as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::logfiles {

engine::Subsystem subsystem();

} // namespace wyvel::logfiles
