#pragma once
// `wyvel call`: a site's saved calls from the terminal: list, send one or any request and see what
// it caused, run them as a check suite, the framework's routes, import and export. Answers are
// read as plain JSON: a missing member reads as empty.

#include "cli/command_context.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_call_command(Record command, CommandContext context);

// The id of the first entry whose id is `wanted` or whose name is, ASCII case aside; `kind` names
// the entry in the refusal.
client::ClientResult<std::string> find_collection_entry(const nlohmann::json& entries, std::string_view wanted,
                                                        std::string_view kind);

// The rows the subcommands print.
std::string calls_table(const nlohmann::json& collection);
std::string run_table(const nlohmann::json& run);
std::string routes_table(const nlohmann::json& routes);

} // namespace wyvel::cli
