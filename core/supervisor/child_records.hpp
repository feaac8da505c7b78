#pragma once
// What the daemon started, written to its run folder as each child starts and removed as it
// ends, so that a daemon that was killed is followed by one that can end what it left running
// without touching anyone else's processes: a record names a process by boot, pid and start
// time, which no other process can share.

#include "core/base/runtime.hpp"
#include "core/platform/processes.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace wyvel::supervisor {

// Both never fail: a child without a record is still ended by its parent-death signal.
void record_child(const std::filesystem::path& folder, platform::Pid pid);
void forget_child(const std::filesystem::path& folder, platform::Pid pid);

// Ends every process of a recorded child's group that is provably the one recorded or started
// after it in its group, and its descendants: SIGTERM, `grace`, then SIGKILL. Removes the
// records; answers how many processes it signalled.
asio::awaitable<std::size_t> end_recorded_leftovers(std::filesystem::path folder,
                                                    std::chrono::milliseconds grace = std::chrono::seconds(2));

} // namespace wyvel::supervisor
