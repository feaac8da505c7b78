#pragma once
// Site sharing as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::sharing {

engine::Subsystem subsystem();

} // namespace wyvel::sharing
