#pragma once
// Call imports as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::call_import {

engine::Subsystem subsystem();

} // namespace wyvel::call_import
