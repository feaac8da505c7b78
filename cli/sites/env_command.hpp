#pragma once
// `wyvel env`: a site's own environment variables.

#include "cli/command_context.hpp"

namespace wyvel::cli {

// Runs `env list`, `env set` or `env unset`.
asio::awaitable<CommandResult> list_site_env(Record command, CommandContext context);

} // namespace wyvel::cli
