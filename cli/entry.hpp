#pragma once
// From process arguments to a parsed command, and its run.

#include "cli/cli_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

// What the process prints and its exit status; `cli` is set when the command line parsed.
struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
    std::optional<Cli> cli;
};

// `words` are the arguments after the program name.
Outcome parse_command_line(const std::vector<std::string>& words);

// Parses and runs: `docs` prints the reference page; every other command first resolves the
// daemon's endpoint (its failure ends with status 1), then runs against the daemon.
Outcome run_cli(const std::vector<std::string>& words);

} // namespace wyvel::cli
