#pragma once
// `wyvel logs`: the recent lines of one log source, and with --follow the new ones as they come.

#include "cli/command_context.hpp"

#include <chrono>

namespace wyvel::cli {

// How long a followed log file rests between reads.
inline std::chrono::milliseconds log_file_poll_period{1000};

asio::awaitable<CommandResult> show_logs(Record command, CommandContext context);

} // namespace wyvel::cli
