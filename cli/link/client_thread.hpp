#pragma once
// Where the client does its work: one thread named "wyvel" with an 8 MiB stack, because the
// process's first thread may have much less.

#include <cstddef>
#include <functional>

namespace wyvel::cli {

inline constexpr std::size_t client_stack_bytes = 8 * 1024 * 1024;

// Runs `body` on the client thread and waits for it; gives its exit status. A thread that can't
// be started is "Couldn't start wyvel: <error>" on standard error and status 1; a fatal error
// inside it (an exception nothing caught) is reported there and ends the process with 101.
int start_client_thread(std::function<int()> body);

// The signal the first thread gets when its parent ends (0: none). Threads don't inherit it and
// a program the client thread becomes would not keep it, so it is set again before that.
int parent_death_signal();

} // namespace wyvel::cli
