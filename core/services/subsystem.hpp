#pragma once
// Services as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::services {

engine::Subsystem subsystem();

} // namespace wyvel::services
