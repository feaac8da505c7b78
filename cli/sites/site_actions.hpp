#pragma once
// One action on one or more sites: secure, unsecure, start, stop.

#include "cli/command_context.hpp"

namespace wyvel::cli {

enum class SiteAction { start, stop, secure, unsecure };

// Resolves every named site (or the current folder's) before touching any, acts on each once,
// and sums up the failures when there were several sites.
asio::awaitable<CommandResult> run_secure_start_stop(Record command, CommandContext context, SiteAction action);

asio::awaitable<CommandResult> secure_sites(Record command, CommandContext context);
asio::awaitable<CommandResult> unsecure_sites(Record command, CommandContext context);
asio::awaitable<CommandResult> start_sites(Record command, CommandContext context);
asio::awaitable<CommandResult> stop_sites(Record command, CommandContext context);

} // namespace wyvel::cli
