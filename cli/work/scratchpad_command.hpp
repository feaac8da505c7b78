#pragma once
// `wyvel scratchpad`: code run inside a site with its app booted, and the site's saved scratchpads.

#include "cli/command_context.hpp"

#include "core/api/records/scratchpad_records.hpp"

#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_scratchpad_command(Record command, CommandContext context);

// Standard input to its end, as UTF-8 text.
client::ClientResult<std::string> read_stdin_text();

// One line per scratchpad: id, title and the first line of code that isn't blank.
std::string scratchpad_lines(const std::vector<api::ScratchpadInfo>& pads);

} // namespace wyvel::cli
