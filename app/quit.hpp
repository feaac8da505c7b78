#pragma once
// Leaving the app: everything the daemon runs is stopped first unless the user keeps it running.

#include "core/base/runtime.hpp"

#include <chrono>
#include <filesystem>

namespace wyvel::app {

// "keepRunningOnQuit" of the settings; true when they can't be read.
bool keep_running_on_quit();

// Stops everything the daemon runs, waiting for its answer at most `limit`: a hung daemon must not
// keep the app from exiting. Outcomes are ignored.
asio::awaitable<void> stop_all_before_quit(std::filesystem::path endpoint,
                                           std::chrono::steady_clock::duration limit = std::chrono::seconds(15));

} // namespace wyvel::app
