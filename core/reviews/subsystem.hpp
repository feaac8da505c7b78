#pragma once
// Review comments as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::reviews {

engine::Subsystem subsystem();

} // namespace wyvel::reviews
