#pragma once
// Local models as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::models {

engine::Subsystem subsystem();

} // namespace wyvel::models
