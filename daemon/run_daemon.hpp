#pragma once

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"

namespace wyvel::daemon {

// The process entry: builds the runtime, runs `run_daemon` on it and turns the result into the
// exit status (0 success, 1 error, 101 no runtime).
int daemon_main();

asio::awaitable<Status> run_daemon();

} // namespace wyvel::daemon
