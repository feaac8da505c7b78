#pragma once
// The whole `wyvel` command tree, declared as data.

#include "cli/args/command.hpp"

#include <string_view>

namespace wyvel::cli {

// Adds the 53 top-level commands, in help order, to `root`.
args::Command command_tree(args::Command root);

// The root command with its settings, version and about, completed by command_tree.
args::Command root_command();

// "apply", "trust" or "untrust", exactly.
bool is_project_subcommand(std::string_view name);

} // namespace wyvel::cli
