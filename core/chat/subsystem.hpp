#pragma once
// The local model's chat as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::chat {

engine::Subsystem subsystem();

} // namespace wyvel::chat
