#pragma once
// `wyvel monitor`: the Monitor's canonical log lines, saved and live, and one request's trace.

#include "cli/command_context.hpp"

#include <cstdint>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_monitor_command(Record command, CommandContext context);

// How many saved lines `tail` asks for: 1 for `--lines 0`, else at most 1000.
std::uint64_t canonical_limit(std::uint64_t lines);

} // namespace wyvel::cli
