#pragma once
// `wyvel process`: a site's background processes.

#include "cli/command_context.hpp"
#include "core/api/records/process_records.hpp"

#include <chrono>

namespace wyvel::cli {

// How often `process run` looks whether the run has ended.
inline std::chrono::milliseconds process_run_poll_period{300};

asio::awaitable<CommandResult> manage_processes(Record command, CommandContext context);

// "runs once", "kept running", "starts on visit" or nothing, in that order of precedence.
std::string_view process_start_mode_text(const supervisor::ProcessView& process);

} // namespace wyvel::cli
