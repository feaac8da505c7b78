#pragma once
// From process arguments to a parsed command, and its run.

#include "cli/cli_record.hpp"
#include "cli/command_context.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli {

// What the argument parser answers: its own text and exit status, or the parsed command line.
struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
    std::optional<Cli> cli;
};

// `words` are the arguments after the program name.
Outcome parse_command_line(const std::vector<std::string>& words);

// The program's own name: the last component of argv[0].
std::string program_name(std::string_view argv0);

// Runs one command line and gives the process's exit status. Started as `php` or `composer`, the
// words go to that tool unparsed; `docs` prints the reference page; every other command first
// resolves the daemon's endpoint (its failure ends with status 1), then runs against the daemon.
// Everything is printed through `console` as it happens.
int run_cli(std::string_view program, const std::vector<std::string>& words, Console console);

} // namespace wyvel::cli
