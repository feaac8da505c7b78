#pragma once
// Programs the user works in directly (a database's own client, PHP, Node): they share the
// terminal with wyvel, which only waits for them.

#include "core/client/exchange.hpp"

#include <string>
#include <vector>

namespace wyvel::cli {

// "Couldn't run {program}: {the system's reason}".
client::ClientError program_start_error(std::string_view program, int error_number);

// Starts `program` (a bare name is looked up in PATH) with `args`, inheriting the terminal, the
// environment and the current folder, and waits for it. Its exit code; a child killed by a signal
// is 128 plus the signal, as shells report it. Ctrl-C while it runs is the child's alone.
client::ClientResult<int> run_foreground_program(const std::string& program, const std::vector<std::string>& args);

} // namespace wyvel::cli
