#pragma once
// What the task board keeps while the daemon runs: its clock and the periods of its sweeps, which
// tests shorten or move, and the lock of the list files.

#include "core/base/time.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace wyvel::tasks {

struct TaskState {
    std::function<std::int64_t()> clock = now_ms;
    std::chrono::milliseconds sweep_pause{15000};
    std::chrono::milliseconds purge_delay{10000};
    // Done tasks are archived by the sweep after this much pausing.
    std::chrono::milliseconds archive_pause{600000};
    // Held by each operation on the list files (no database) from its first read to its last write.
    std::mutex files_lock;
};

} // namespace wyvel::tasks
