#pragma once
// Runtime versions: use, isolate, unisolate and runtime updates/update.

#include "cli/command_context.hpp"

#include <optional>
#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> use_php_version(Record command, CommandContext context);
asio::awaitable<CommandResult> isolate_site(Record command, CommandContext context);
asio::awaitable<CommandResult> unisolate_site(Record command, CommandContext context);
asio::awaitable<CommandResult> run_runtime_command(Record command, CommandContext context);

// "shop.test now uses PHP 8.4"; the label from the site's runtime, else from its kind.
std::string print_runtime_switch(const std::string& domain, const std::optional<std::string>& runtime_name,
                                 const std::string& kind, const std::string& version);

// The daemon's spelling of a runtime name typed in any case ("node" -> "Node"); others as typed.
std::string runtime_route_name(const std::string& typed);

} // namespace wyvel::cli
