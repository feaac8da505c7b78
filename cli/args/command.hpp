#pragma once
// Declarations of commands and their arguments: plain data that the parser, the help writer,
// the extraction and the reference page all read.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::cli::args {

enum class ValueKind {
    flag,       // no value; true when given
    text,       // valid UTF-8
    path,       // bytes as typed
    os_string,  // bytes as typed, for pass-through words
    u8,
    u16,
    u32,
    u64,
    usize,
};

struct PossibleValue {
    std::string name;
    std::string help;
};

struct Arg {
    std::string id;
    std::string long_flag;  // empty for a positional (flags always have one)
    char short_flag = 0;
    std::string value_name;  // defaults to the id in capitals
    ValueKind kind = ValueKind::text;
    bool required = false;
    bool multiple = false;      // a list: several values per occurrence, occurrences append
    bool trailing = false;      // after its first value every word is a value
    bool allow_hyphen = false;  // a value may begin with '-'
    bool global = false;        // accepted on the subcommands too, stored on the declaring command
    bool hide_possible = false; // possible values checked but not listed in help
    std::optional<std::string> default_value;
    std::vector<PossibleValue> possible;
    std::string help;
    std::string long_help;
    std::vector<std::string> conflicts;  // ids of arguments that may not be given with this one

    bool positional() const { return long_flag.empty() && short_flag == 0; }
    bool is_flag() const { return kind == ValueKind::flag; }

    // Builder steps, so that tables stay one line an argument.
    Arg&& req() && { required = true; return std::move(*this); }
    Arg&& many() && { multiple = true; return std::move(*this); }
    Arg&& hyphen() && { allow_hyphen = true; return std::move(*this); }
    Arg&& short_(char c) && { short_flag = c; return std::move(*this); }
    Arg&& long_(std::string l) && { long_flag = std::move(l); return std::move(*this); }
    Arg&& vname(std::string v) && { value_name = std::move(v); return std::move(*this); }
    Arg&& as(ValueKind k) && { kind = k; return std::move(*this); }
    Arg&& def(std::string d) && { default_value = std::move(d); return std::move(*this); }
    Arg&& values(std::vector<PossibleValue> v) && { possible = std::move(v); return std::move(*this); }
    Arg&& hidden_values() && { hide_possible = true; return std::move(*this); }
    Arg&& conflicts_with(std::string id) && { conflicts.push_back(std::move(id)); return std::move(*this); }
    Arg&& global_() && { global = true; return std::move(*this); }
};

struct Command {
    std::string name;
    std::string about;
    std::string long_about;
    std::string version;  // the root's only
    bool hidden = false;
    bool subcommand_required = false;
    bool help_when_bare = false;   // run with no arguments at all: help on stderr, status 2
    bool help_flag = true;         // -h/--help; off for pass-through commands
    bool args_exclude_subcommands = false;  // a subcommand is only the first word
    bool subcommand_waives_required = false;
    std::vector<Arg> args;
    std::vector<Command> subcommands;

    const Arg* find_arg(std::string_view id) const;
    const Command* find_subcommand(std::string_view name) const;
};

// Shorthands for the tables. A positional, an option taking one value, a flag.
Arg positional(std::string id, std::string help);
Arg option(std::string id, std::string help);
Arg flag(std::string id, std::string help);

std::string upper_id(std::string_view id);

} // namespace wyvel::cli::args
