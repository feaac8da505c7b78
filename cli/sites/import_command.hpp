#pragma once
// `wyvel import`: another tool's sites and settings, shown as a plan and imported only once
// confirmed; and the steps that move a database over.

#include "cli/command_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_import_command(Record command, CommandContext context);

// The catalogue version a requested one names: itself, or the first that starts with it and a
// dot; the recommended one (the first) when none is asked for.
std::optional<std::string> pick_catalogue_version(const std::vector<std::string>& versions,
                                                  const std::optional<std::string>& requested);

} // namespace wyvel::cli
