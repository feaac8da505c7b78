#pragma once
// Branch workspaces as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::workspaces {

engine::Subsystem subsystem();

} // namespace wyvel::workspaces
