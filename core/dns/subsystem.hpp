#pragma once
// The DNS server as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::dns {

engine::Subsystem subsystem();

} // namespace wyvel::dns
