#pragma once
// Child processes of the daemon: spawned in a process group of their own with stdin from
// /dev/null and both output streams on pipes, pinned by a pidfd from the start, awaited without
// SIGCHLD or waitpid(-1) so that no other wait can take a child away.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/processes.hpp"
#include "core/platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::platform {

struct SpawnRequest {
    // A path, or a bare name looked up in the PATH the child will see.
    std::string program;
    std::vector<std::string> args;
    // Set in the child on top of the daemon's own environment; a later pair wins.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> cwd;
    // Start from an empty environment rather than the daemon's.
    bool clear_env = false;
    // Standard input from a pipe the caller writes (SpawnedChild::in) instead of /dev/null.
    bool pipe_stdin = false;
    // Lead a session of its own rather than only a process group: no controlling terminal to
    // prompt on.
    bool new_session = false;
    // The slave side of a pseudo-terminal (core/platform/pty.hpp): the child leads a session
    // of its own with it as its controlling terminal and all three standard streams; no pipes.
    int terminal = -1;
    // Standard output or error onto this descriptor (a log file, /dev/null) instead of a pipe.
    int out_to = -1;
    int err_to = -1;
};

struct SpawnedChild {
    Pid pid = 0;
    UniqueFd pidfd;
    UniqueFd out; // read end of the child's standard output; none on a terminal
    UniqueFd err; // read end of its standard error; none on a terminal
    UniqueFd in;  // write end of its standard input, with pipe_stdin only
};

// The child leads a new process group (its id is its pid), starts with default signal
// dispositions and an empty mask, and inherits no descriptor but 0, 1 and 2.
Result<SpawnedChild> spawn_child(const SpawnRequest& request);

// How a child ended: an exit code, or the signal that killed it.
struct ChildExit {
    std::optional<std::uint32_t> code;
    int signal = 0;
};

// What to tell the user when a program couldn't start for a shared library the loader didn't find
// (exit code 127 with nothing else said).
inline constexpr std::string_view missing_library_hint =
    "It couldn't start because a shared library it needs is missing. Install the package that provides it, "
    "then start it again.";

// "exit code: 3" (bit 31 set: "exit code: 0x" and eight hex digits) or "signal: 9 (SIGKILL)".
std::string exit_text(const ChildExit& exit);
std::string exit_code_text(std::uint32_t code);

// Reaps the child if it has ended; nothing while it still runs. With `reap` false the child is
// left a zombie, so its pid (and group id) cannot be reused until a later reaping call.
Result<std::optional<ChildExit>> try_reap(int pidfd, bool reap = true);

// Waits on the reactor until the child ends, then reaps it unless `reap` is false.
// Cancellable; the child is left alone then.
asio::awaitable<Result<ChildExit>> wait_child(int pidfd, bool reap = true);

// Signals the process, its process group and every descendant found in /proc now. With a
// grace period, SIGTERM first and SIGKILL to whatever is still alive when it ends; without
// one, SIGKILL at once. Blocks for at most the grace period. Descendants are pinned by pidfds
// before any signal, so a recycled pid is never hit.
void kill_process_tree(Pid pid, std::chrono::milliseconds grace = std::chrono::milliseconds(0));

} // namespace wyvel::platform
