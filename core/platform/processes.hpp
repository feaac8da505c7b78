#pragma once
// Probes of other processes through /proc, and ending a process tree.

#include "core/base/runtime.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::platform {

using Pid = std::uint32_t;

// The process's arguments joined by spaces; nothing for a gone process, a zombie or one whose
// command line can't be read.
std::optional<std::string> process_command_line(Pid pid);

// Whether the process runs: a zombie has ended. Judged from its state, not its command line,
// which reads empty while a process is between its fork and the end of its exec.
bool process_exists(Pid pid);

// Whether `pid` runs a program of this system: one inside the folder `expected` (the data
// directory; /tmp/q2/... is not inside /tmp/q), the PHP process manager whose configuration lies
// inside it, or a `wyveld` daemon. Never true for the calling process itself.
bool process_matches_command(Pid pid, std::string_view expected);
bool command_line_matches(std::string_view command_line, std::string_view expected);
std::optional<std::string> program_after_prefix(std::string_view command_line, std::string_view expected);

// The process ids whose parent chain leads to `root`, read from /proc; `root` not included.
std::vector<Pid> process_descendants(Pid root);

// Ends a process of an earlier run and its children: SIGTERM, a grace period, then SIGKILL,
// checking up to 20 times 100 ms apart that it is gone. The root is pinned with a pidfd first and
// `still_ours` is asked after that, so a recycled id is never signalled.
asio::awaitable<void> stop_leftover_by_pid(Pid pid, std::function<bool()> still_ours = {});

// Raises this process's soft limit of open files to its hard limit (the soft default of 1024
// runs out under a few hundred clients); answers the soft limit now in force.
std::uint64_t raise_open_files_limit();

} // namespace wyvel::platform
