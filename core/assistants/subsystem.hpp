#pragma once
// Coding assistants as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::assistants {

engine::Subsystem subsystem();

} // namespace wyvel::assistants
