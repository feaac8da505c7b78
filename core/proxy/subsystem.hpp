#pragma once
// The site proxy as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::proxy {

engine::Subsystem subsystem();

} // namespace wyvel::proxy
