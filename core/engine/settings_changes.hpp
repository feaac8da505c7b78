#pragma once
// Tells the daemon's own followers that the settings were saved, apart from the event stream, so
// that holding a receiver here costs nothing on paths that announce to clients only while one reads.
// A value or a lag alike means: read the settings again.

#include "core/base/async/broadcast.hpp"

#include <variant>

namespace wyvel::engine {

struct SettingsChanges : Broadcast<std::monostate> {
    using Broadcast<std::monostate>::Broadcast;
};

} // namespace wyvel::engine
