#pragma once
// Ties the helper's life to the desktop app's: when the app's pipe on standard input closes, the
// call ends and the process with it.

#include "core/base/runtime.hpp"
#include "pair/windows/window_commands.hpp"

namespace wyvel::pair_helper {

struct AppWatchTimes {
    std::chrono::milliseconds end_request = std::chrono::milliseconds(1500);
    std::chrono::milliseconds forced_exit = std::chrono::seconds(2);
};

// Starts the watch on a thread of its own; it never returns control once the pipe has closed.
void start_app_watch(asio::any_io_executor executor, WindowProxy window, AppWatchTimes times = {});

} // namespace wyvel::pair_helper
