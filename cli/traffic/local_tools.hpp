#pragma once
// PHP, Composer and Node run in the user's terminal with the versions and settings the daemon
// picks for the current folder. The tool replaces this process, so its exit status and signals
// are the user's directly; these only come back with the reason it couldn't start.

#include "cli/command_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_php_tool(std::vector<std::string> args, bool composer);
// `program` is "node", "npm" or "npx".
asio::awaitable<CommandResult> run_node_tool(std::string program, std::vector<std::string> args);

asio::awaitable<CommandResult> run_php_command(Record command, CommandContext context);
asio::awaitable<CommandResult> run_composer_command(Record command, CommandContext context);
asio::awaitable<CommandResult> run_node_command(Record command, CommandContext context);
asio::awaitable<CommandResult> run_npm_command(Record command, CommandContext context);
asio::awaitable<CommandResult> run_npx_command(Record command, CommandContext context);

// `prefix` then the entries of `inherited` (PATH as the process has it, or nothing), joined with
// ":"; an entry that holds ":" can't be carried and is the error.
Result<std::string> path_with_prefix(const std::vector<std::string>& prefix, const std::optional<std::string>& inherited);

} // namespace wyvel::cli
