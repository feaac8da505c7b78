#pragma once
// Notes as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::notes {

engine::Subsystem subsystem();

} // namespace wyvel::notes
