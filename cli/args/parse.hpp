#pragma once
// Our own command-line parser: matches words against a declared command tree.
// Written by hand because the behaviour needed (exact number refusals, whole pass-through of
// tool arguments, help on stderr for bare groups, status 2 for usage errors) is not what the
// packaged parser gives.

#include "cli/args/command.hpp"
#include "cli/args/matches.hpp"

#include <string>
#include <variant>
#include <vector>

namespace wyvel::cli::args {

// The process should end now: help, version or a usage error, already formatted.
struct Exit {
    int code = 0;
    std::string out;
    std::string err;
};

using ParseResult = std::variant<Matches, Exit>;

// `words` are the process arguments after the program name.
ParseResult parse(const Command& root, const std::vector<std::string>& words);

// A usage error as the parser prints it: "error: ...", the usage, and a hint.
std::string format_error(std::string_view message, std::string_view usage_text, bool help_hint = true);

} // namespace wyvel::cli::args
