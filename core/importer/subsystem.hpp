#pragma once
// The site importer as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::importer {

engine::Subsystem subsystem();

} // namespace wyvel::importer
