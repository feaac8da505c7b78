#pragma once
// A site's addresses: rename and alias.

#include "cli/command_context.hpp"

namespace wyvel::cli {

asio::awaitable<CommandResult> run_rename_command(Record command, CommandContext context);
asio::awaitable<CommandResult> manage_aliases(Record command, CommandContext context);

} // namespace wyvel::cli
