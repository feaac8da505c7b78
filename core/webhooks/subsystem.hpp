#pragma once
// Webhooks as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::webhooks {

engine::Subsystem subsystem();

} // namespace wyvel::webhooks
