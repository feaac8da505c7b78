#pragma once
// `wyvel task`: one site's task list, shared with AI agents.

#include "cli/command_context.hpp"

#include <expected>
#include <optional>
#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_task_command(Record command, CommandContext context);

// The `--by` of add, note, status, done and claim: "you" unless an agent names itself, and an
// agent must when CLAUDECODE is "1". A refusal is the sentence to show.
std::expected<std::string, std::string> resolve_task_by(const std::optional<std::string>& by);
// The `--by` of block, release and review: always an agent's own name.
std::expected<std::string, std::string> check_task_name_arg(const std::optional<std::string>& by);

} // namespace wyvel::cli
