#pragma once
// The task board as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::tasks {

engine::Subsystem subsystem();

} // namespace wyvel::tasks
