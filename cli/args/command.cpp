/*
 * Finds arguments and subcommands by exact name and builds the declarations for the tables. The
 * builders stack: flag starts from option, which starts from positional.
 */
#include "cli/args/command.hpp"

#include <cctype>

namespace wyvel::cli::args {

// The pointer leads into args, so it holds only while that vector is unchanged.
const Arg* Command::find_arg(std::string_view id) const {
    for (const auto& arg : args)
        if (arg.id == id) return &arg;
    return nullptr;
}

const Command* Command::find_subcommand(std::string_view wanted) const {
    for (const auto& sub : subcommands)
        if (sub.name == wanted) return &sub;
    return nullptr;
}

std::string upper_id(std::string_view id) {
    std::string out(id);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Arg positional(std::string id, std::string help) {
    Arg arg;
    // Must come before the id is moved from on the next line.
    arg.value_name = upper_id(id);
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

Arg option(std::string id, std::string help) {
    Arg arg = positional(std::move(id), std::move(help));
    // Id "dry_run" gives the flag "--dry-run"; the id keeps its underscore.
    arg.long_flag = arg.id;
    for (auto& c : arg.long_flag)
        if (c == '_') c = '-';
    return arg;
}

Arg flag(std::string id, std::string help) {
    Arg arg = option(std::move(id), std::move(help));
    arg.kind = ValueKind::flag;
    return arg;
}

} // namespace wyvel::cli::args
