#pragma once
// Pseudo-terminals for interactive shells: the pair, its window size, the foreground program and
// ending everything that runs on one.

#include "core/base/result.hpp"
#include "core/platform/processes.hpp"
#include "core/platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::platform {

struct PtyPair {
    UniqueFd master;  // non-blocking; the daemon's side
    UniqueFd slave;   // handed to the child (SpawnRequest::terminal), then closed
};

// Both sides close on exec; the window is `cols` by `rows` cells.
Result<PtyPair> open_pty(std::uint16_t cols, std::uint16_t rows);

Status resize_pty(int master, std::uint16_t cols, std::uint16_t rows);

// The process group in the terminal's foreground; nothing when it can't be told.
std::optional<Pid> foreground_group(int master);

// The program name of the process (/proc/PID/comm); nothing for a gone process.
std::optional<std::string> process_name(Pid pid);

// Every process of the session that `leader` leads (its own group, the groups of background jobs
// and whatever else still has that session), pinned by pidfds. The leader must not have been
// reaped, so that none of the ids can have been reused.
class SessionProcesses {
public:
    explicit SessionProcesses(Pid leader);
    void signal(int sig) const;
    bool all_gone() const;

private:
    Pid leader_;
    std::vector<UniqueFd> pinned_;
};

// SIGHUP to every process of the sessions, then SIGKILL to whatever still runs once `grace` is
// over; blocks for at most that.
void hang_up(const std::vector<SessionProcesses>& sessions, std::chrono::milliseconds grace);

} // namespace wyvel::platform
