#pragma once
// `wyvel mail wait` and `wyvel mail links`: caught mail for scripts and agents. Nothing on the
// daemon's side changes.

#include "cli/command_context.hpp"

#include <chrono>

namespace wyvel::cli {

// How often `wait` looks at the catcher's list again.
inline constexpr std::chrono::milliseconds mail_poll_interval{500};

asio::awaitable<CommandResult> run_mail_command(Record command, CommandContext context);

} // namespace wyvel::cli
