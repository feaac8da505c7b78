#pragma once
// The one place a parsed command line becomes work: a row per top-level command.

#include "cli/command_context.hpp"

namespace wyvel::cli {

// Runs `command` through its row. Commands without a handler in this build answer one sentence.
asio::awaitable<CommandResult> dispatch_command(Record command, CommandContext context);

} // namespace wyvel::cli
