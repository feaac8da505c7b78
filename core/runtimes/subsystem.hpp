#pragma once
// Runtime and tool installs as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::runtimes {

engine::Subsystem subsystem();

} // namespace wyvel::runtimes
