#pragma once
// The PHP runtime as the daemon lists it (core/engine/subsystem.hpp).

#include "core/engine/subsystem.hpp"

namespace wyvel::runtimes::php {

engine::Subsystem subsystem();

} // namespace wyvel::runtimes::php
