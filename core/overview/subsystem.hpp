#pragma once
// The site overview as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::overview {

engine::Subsystem subsystem();

} // namespace wyvel::overview
