#pragma once
// The process's main thread: it owns every window the helper shows and ends with the process.

#include "pair/windows/window_commands.hpp"

namespace wyvel::pair_helper {

struct WindowThread {
    WindowProxy proxy;
    std::shared_ptr<WindowQueue> queue;
};

// Set before the window kit starts; every window of the helper is made under them.
void set_window_kit_hints();

// Made before the call starts, so the call and the app watch hold proxies from the first moment.
WindowThread make_window_thread();

// Runs the window loop on the calling thread until a quit command arrives.
void run_window_thread(const WindowThread& thread);

} // namespace wyvel::pair_helper
