#pragma once
// New-site jobs as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::new_sites {

engine::Subsystem subsystem();

} // namespace wyvel::new_sites
