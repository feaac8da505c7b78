#pragma once
// The local certificate authority as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::ca {

engine::Subsystem subsystem();

} // namespace wyvel::ca
