/*
 * Turns command declarations into usage lines and help pages, returned as strings and not printed
 * here. help_page gathers rows, each a left column with its help lines, and write_section lays
 * them out: aligned columns for short help, indented blocks for long help. usage and arg_display
 * also serve the parser's error messages, so a change to their wording shows there too.
 */
#include "cli/args/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace wyvel::cli::args {

namespace {

using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;

bool visible_command(const Command& cmd) { return !cmd.hidden; }

// Angle brackets mean required, square ones optional: "<NAME>", "[PATH]", and "[PATH]..." when it
// takes several values.
std::string positional_display(const Arg& arg) {
    std::string name = arg.required ? fmt::format("<{}>", arg.value_name) : fmt::format("[{}]", arg.value_name);
    if (arg.multiple || arg.trailing) name += "...";
    return name;
}

std::string option_left(const Arg& arg) {
    // Four spaces stand in for "-f, " so that long names line up whether or not there is a short
    // flag. With only a short flag, the resize below cuts the trailing comma and space.
    std::string left = arg.short_flag ? fmt::format("-{}, ", arg.short_flag) : std::string("    ");
    if (!arg.long_flag.empty()) left += "--" + arg.long_flag;
    else left.resize(left.size() - 2);
    if (!arg.is_flag()) left += fmt::format(" <{}>", arg.value_name);
    return left;
}

std::string possible_names(const Arg& arg) {
    std::string out;
    for (const auto& value : arg.possible) {
        if (!out.empty()) out += ", ";
        out += value.name;
    }
    return out;
}

// The help lines of one argument: one line for short help, a block for long help.
std::vector<std::string> arg_help_lines(const Arg& arg, bool long_help) {
    // Long help falls back to the short text when no longer one is declared.
    const std::string& text = long_help && !arg.long_help.empty() ? arg.long_help : arg.help;
    bool value_helps = std::any_of(arg.possible.begin(), arg.possible.end(),
                                   [](const PossibleValue& v) { return !v.help.empty(); });
    bool list_values = !arg.possible.empty() && !arg.hide_possible;
    if (!long_help) {
        std::string line = text;
        // Adds a space only after existing text, so an argument without help starts directly with
        // "[default: 80]".
        auto add = [&](const std::string& part) { line += line.empty() ? part : " " + part; };
        if (arg.default_value) add(fmt::format("[default: {}]", *arg.default_value));
        if (list_values) add(fmt::format("[possible values: {}]", possible_names(arg)));
        return {line};
    }
    std::vector<std::string> lines;
    if (!text.empty()) lines.push_back(text);
    // Values get a list of their own only if at least one has a help text; otherwise their names
    // fit in one bracketed line.
    if (list_values && value_helps) {
        // An empty entry becomes a blank line between blocks, and is left out when nothing comes
        // before it.
        if (!lines.empty()) lines.emplace_back();
        lines.emplace_back("Possible values:");
        std::size_t width = 0;
        // The longest name sets the column. With "error" and "ok" the width is 5, so "error:" is
        // followed by one space and "ok:" by four.
        for (const auto& v : arg.possible) width = std::max(width, v.name.size());
        for (const auto& v : arg.possible)
            lines.push_back(fmt::format("- {}:{}{}", v.name, std::string(width - v.name.size() + 1, ' '), v.help));
    } else if (list_values) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back(fmt::format("[possible values: {}]", possible_names(arg)));
    }
    if (arg.default_value) {
        if (!lines.empty()) lines.emplace_back();
        lines.push_back(fmt::format("[default: {}]", *arg.default_value));
    }
    return lines;
}

// An empty section writes nothing, not even its title, so callers needn't check.
void write_section(std::string& out, std::string_view title, const Rows& rows, bool long_help) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [left, lines] : rows) {
        if (long_help) {
            out += "  " + left + "\n";
            // Blank lines are written without the indent, which avoids trailing spaces.
            for (const auto& line : lines) out += line.empty() ? "\n" : "          " + line + "\n";
            continue;
        }
        // Short help has a single line per row. A row without text ends after its left column and
        // gets no padding.
        std::string line = lines.empty() ? std::string() : lines.front();
        if (line.empty()) out += "  " + left + "\n";
        else out += fmt::format("  {}{}  {}\n", left, std::string(width - left.size(), ' '), line);
    }
}

} // namespace

// Names an argument for messages and usage lines. The long flag wins over the short one, which is
// used only when there is no long flag.
std::string arg_display(const Arg& arg) {
    if (arg.positional()) return positional_display(arg);
    std::string name = arg.long_flag.empty() ? fmt::format("-{}", arg.short_flag) : "--" + arg.long_flag;
    if (!arg.is_flag()) name += fmt::format(" <{}>", arg.value_name);
    return name;
}

// Optional options and inherited ones fold into "[OPTIONS]", while required ones are spelled out:
// "wyvel add [OPTIONS] --site <SITE> <NAME>". The built-in help flag alone doesn't bring in
// "[OPTIONS]".
std::string usage(const Command& cmd, std::string_view path, const std::vector<const Arg*>& globals) {
    std::string line(path);
    bool options = !globals.empty();
    std::vector<std::string> required_options;
    for (const auto& arg : cmd.args) {
        if (arg.positional()) continue;
        if (arg.required) required_options.push_back(arg_display(arg));
        else options = true;
    }
    if (options) line += " [OPTIONS]";
    for (const auto& option_name : required_options) line += " " + option_name;
    bool has_positional = false;
    for (const auto& arg : cmd.args) {
        if (!arg.positional()) continue;
        has_positional = true;
        line += " " + positional_display(arg);
    }
    // Hidden subcommands don't count: a command with no others gets no "<COMMAND>".
    bool subcommands = std::any_of(cmd.subcommands.begin(), cmd.subcommands.end(), visible_command);
    if (!subcommands) return line;
    // Arguments and a subcommand exclude each other here, so each form gets its own line. The
    // seven spaces match the width of "Usage: ", which callers put before the first.
    if (cmd.args_exclude_subcommands && has_positional) return fmt::format("{}\n       {} <COMMAND>", line, path);
    line += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return line;
}

std::string help_page(const Command& cmd, std::string_view path, bool long_help, bool is_root,
                      const std::vector<const Arg*>& globals) {
    std::string out;
    const std::string& about = long_help && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
    if (!about.empty()) out += about + "\n\n";
    out += "Usage: " + usage(cmd, path, globals) + "\n";

    Rows commands;
    for (const auto& sub : cmd.subcommands)
        if (visible_command(sub)) commands.push_back({sub.name, {sub.about}});
    // The parser handles the word "help" itself wherever there are subcommands, so it isn't among
    // the declared ones and is added here.
    if (!cmd.subcommands.empty())
        commands.push_back({"help", {"Print this message or the help of the given subcommand(s)"}});
    // Subcommands keep the one-line layout even in long help.
    write_section(out, "Commands", commands, false);

    Rows positionals, options;
    for (const auto& arg : cmd.args) {
        if (arg.positional()) positionals.push_back({positional_display(arg), arg_help_lines(arg, long_help)});
        else options.push_back({option_left(arg), arg_help_lines(arg, long_help)});
    }
    // Inherited options come after the command's own, and before the built-in help and version
    // rows.
    for (const Arg* arg : globals) options.push_back({option_left(*arg), arg_help_lines(*arg, long_help)});
    if (cmd.help_flag)
        options.push_back({"-h, --help", {long_help ? "Print help (see a summary with '-h')" : "Print help"}});
    // The parser accepts the version flags only at the root, so only the root's page lists them.
    if (is_root) options.push_back({"-V, --version", {"Print version"}});
    write_section(out, "Arguments", positionals, long_help);
    write_section(out, "Options", options, long_help);
    return out;
}

} // namespace wyvel::cli::args
