#pragma once
// Shorthands shared by the command tables.

#include "cli/args/command.hpp"

#include <string>
#include <vector>

namespace wyvel::cli::tables {

using args::Arg;
using args::Command;
using args::ValueKind;

inline constexpr const char* site_help = "Site (default: the site for the current folder)";

inline Arg site_option(std::string help = site_help) { return args::option("site", std::move(help)); }
inline Arg site_positional() { return args::positional("site", site_help); }
inline Arg json_flag(std::string help = "Print JSON") { return args::flag("json", std::move(help)); }

inline Command leaf(std::string name, std::string about, std::vector<Arg> arguments = {},
                    std::string long_about = {}) {
    Command cmd;
    cmd.name = std::move(name);
    cmd.about = std::move(about);
    cmd.long_about = std::move(long_about);
    cmd.args = std::move(arguments);
    return cmd;
}

// A command whose only job is to hold subcommands: one is required, and bare it shows help.
inline Command group(std::string name, std::string about, std::vector<Command> subcommands) {
    Command cmd = leaf(std::move(name), std::move(about));
    cmd.subcommand_required = true;
    cmd.help_when_bare = true;
    cmd.subcommands = std::move(subcommands);
    return cmd;
}

// Builders of the larger groups, in command_groups.cpp.
std::vector<Command> process_subcommands();
std::vector<Command> task_subcommands();
std::vector<Command> call_subcommands();
std::vector<Command> notes_subcommands();
std::vector<Command> changes_subcommands();
std::vector<Command> workspace_subcommands();
std::vector<Command> service_subcommands();
std::vector<Command> mail_subcommands();
Command define_import_args(Command import);
Command define_db_args(Command db);

} // namespace wyvel::cli::tables
