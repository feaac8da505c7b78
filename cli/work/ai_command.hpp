#pragma once
// `wyvel ai`: the chats the daemon keeps with its local model, and one chat held at the terminal.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_ai_command(Record command, CommandContext context);

// What the chat did with one tool call, from a tool message's `wyvel` record.
std::string print_refused_actions(const nlohmann::json& record);
// The question before a tool call that changes something runs.
std::string confirmation_text(const nlohmann::json& data, bool terminal);

} // namespace wyvel::cli
