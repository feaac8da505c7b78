#pragma once
// Usage lines and help pages. Plain text, no colours, so the reference page can embed usage.

#include "cli/args/command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli::args {

// "--site <SITE>", "-f, --follow" style names as errors show them: "--site <SITE>", "<NAME>",
// "[PATH]", "--pin".
std::string arg_display(const Arg& arg);

// The usage of `cmd` under `path` (e.g. "wyvel task claim"), without a "Usage: " prefix.
// `globals` are arguments inherited from a parent command.
std::string usage(const Command& cmd, std::string_view path, const std::vector<const Arg*>& globals = {});

// The help page: short (-h) or long (--help, `help` subcommand).
std::string help_page(const Command& cmd, std::string_view path, bool long_help, bool is_root,
                      const std::vector<const Arg*>& globals = {});

} // namespace wyvel::cli::args
