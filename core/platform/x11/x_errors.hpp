#pragma once
// Xlib's default error handler ends the process. Helpers that look at other programs' windows, or
// grab keys another program may hold, must outlive a refused request instead.

#include "core/base/log.hpp"

#include <string_view>

namespace wyvel::platform {

// Logs each failed X request at `level` under `target` (a literal: it is kept) and carries on.
// Call once, before any display opens.
void keep_running_on_x_errors(std::string_view target, log::Level level);

} // namespace wyvel::platform
