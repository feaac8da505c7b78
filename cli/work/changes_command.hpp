#pragma once
// `wyvel changes`: stage, unstage, discard, commit and push a site's changes, and trust its
// repository, asking at the terminal where the daemon asks.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_changes_command(Record command, CommandContext context);

// One line of a discard plan: what discarding the entry loses or moves.
std::string describe_discard_item(const nlohmann::json& item);

} // namespace wyvel::cli
