#pragma once
// Git changes as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::changes {

engine::Subsystem subsystem();

} // namespace wyvel::changes
