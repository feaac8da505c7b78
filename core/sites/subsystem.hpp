#pragma once
// The site table as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::sites {

engine::Subsystem subsystem();

} // namespace wyvel::sites
