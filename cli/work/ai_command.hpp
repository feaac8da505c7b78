#pragma once
// `wyvel ai`: the chats the daemon keeps with its local model, and one chat held at the terminal.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_ai_command(Record command, CommandContext context);

// What the chat did with one tool call, from a tool message's `wyvel` record.
std::string print_refused_actions(const nlohmann::json& record);
// The question before a tool call that changes something runs.
std::string confirmation_text(const nlohmann::json& data, bool terminal);
// The answer that lets it run: "y", "Y" or "yes", white space around it aside. A change asked for
// by the model runs only on a plain yes.
bool allows_tool_run(std::string_view answer);

} // namespace wyvel::cli
