#pragma once
// The fields of /proc/PID/stat that tell a process apart: its parent, its group and when it
// started. A pid and its start time name one process for the life of the boot.

#include "core/platform/processes.hpp"

#include <cstdint>
#include <optional>

namespace wyvel::platform {

struct ProcessStat {
    Pid parent = 0;
    Pid group = 0;
    Pid session = 0;
    std::uint64_t start_ticks = 0;  // clock ticks after boot
};

// Nothing for a process that is gone or can't be read.
std::optional<ProcessStat> process_stat(Pid pid);

} // namespace wyvel::platform
