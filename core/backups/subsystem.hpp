#pragma once
// Database backups as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::backups {

engine::Subsystem subsystem();

} // namespace wyvel::backups
