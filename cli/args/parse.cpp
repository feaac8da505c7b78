#include "cli/args/parse.hpp"

#include "cli/args/help.hpp"
#include "cli/args/values.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::cli::args {

bool Matches::was_given(std::string_view id) const {
    return std::find(given.begin(), given.end(), id) != given.end();
}

std::optional<std::vector<std::string>> Matches::take(std::string_view id) {
    auto it = values.find(id);
    if (it == values.end()) return std::nullopt;
    auto out = std::move(it->second);
    values.erase(it);
    return out;
}

std::string format_error(std::string_view message, std::string_view usage_text, bool help_hint) {
    std::string out = fmt::format("error: {}\n\nUsage: {}\n", message, usage_text);
    if (help_hint) out += "\nFor more information, try '--help'.\n";
    return out;
}

namespace {

// An argument visible at the current level, and the matches that own its values.
struct Visible {
    const Arg* arg;
    Matches* owner;
};

struct Parser {
    const std::vector<std::string>& words;
    std::size_t next = 0;

    std::optional<Exit> command(const Command& cmd, const std::string& path, Matches& matches,
                                std::vector<Visible> globals, bool is_root);
    Exit help_subcommand(const Command& cmd, const std::string& path, bool is_root);
};

std::vector<const Arg*> global_args(const std::vector<Visible>& globals) {
    std::vector<const Arg*> out;
    for (const auto& g : globals) out.push_back(g.arg);
    return out;
}

Exit usage_error(const Command& cmd, const std::string& path, const std::vector<Visible>& globals,
                 std::string_view message) {
    return Exit{2, "", format_error(message, usage(cmd, path, global_args(globals)), cmd.help_flag)};
}

Exit Parser::help_subcommand(const Command& cmd, const std::string& path, bool is_root) {
    const Command* target = &cmd;
    std::string target_path = path;
    bool root_level = is_root;
    std::vector<const Arg*> globals;
    while (next < words.size()) {
        const Command* sub = target->find_subcommand(words[next]);
        if (!sub) {
            return Exit{2, "", format_error(fmt::format("unrecognized subcommand '{}'", words[next]),
                                            usage(*target, target_path, globals))};
        }
        for (const auto& arg : target->args)
            if (arg.global) globals.push_back(&arg);
        target = sub;
        target_path += " " + sub->name;
        root_level = false;
        ++next;
    }
    return Exit{0, help_page(*target, target_path, true, root_level, globals), ""};
}

std::optional<Exit> Parser::command(const Command& cmd, const std::string& path, Matches& matches,
                                    std::vector<Visible> globals, bool is_root) {
    std::vector<Visible> visible = globals;
    for (const auto& arg : cmd.args)
        if (!arg.positional()) visible.push_back({&arg, &matches});
    std::vector<const Arg*> positionals;
    for (const auto& arg : cmd.args)
        if (arg.positional()) positionals.push_back(&arg);

    const std::size_t first_word = next;
    std::size_t position = 0;
    bool after_separator = false;
    bool trailing = false;
    bool any_arg = false;

    auto error = [&](std::string_view message) { return usage_error(cmd, path, globals, message); };

    auto store = [&](const Arg& arg, Matches& owner, std::string_view word) -> std::optional<Exit> {
        auto value = check_value(arg, word);
        if (!value) {
            return error(fmt::format("invalid value '{}' for '{}': {}", word, arg_display(arg), value.error()));
        }
        if (!arg.possible.empty()) {
            bool known = std::any_of(arg.possible.begin(), arg.possible.end(),
                                     [&](const PossibleValue& v) { return v.name == word; });
            if (!known) {
                std::string names;
                for (const auto& v : arg.possible) names += (names.empty() ? "" : ", ") + v.name;
                return error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", word,
                                         arg_display(arg), names));
            }
        }
        if (owner.was_given(arg.id) && !arg.multiple && !arg.trailing)
            return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        if (!owner.was_given(arg.id)) owner.given.push_back(arg.id);
        owner.values[arg.id].push_back(std::move(*value));
        any_arg = true;
        return std::nullopt;
    };

    auto pending_positional = [&]() -> const Arg* {
        return position < positionals.size() ? positionals[position] : nullptr;
    };

    auto add_positional = [&](const std::string& word) -> std::optional<Exit> {
        const Arg* arg = pending_positional();
        if (!arg) return error(fmt::format("unexpected argument '{}' found", word));
        if (auto failed = store(*arg, matches, word)) return failed;
        if (arg->trailing) trailing = true;
        if (!arg->multiple && !arg->trailing) ++position;
        return std::nullopt;
    };

    // An option that takes a value: from "=value", the rest of a short cluster, or the next word.
    auto take_value = [&](const Visible& v, std::optional<std::string> inline_value) -> std::optional<Exit> {
        if (inline_value) return store(*v.arg, *v.owner, *inline_value);
        if (next >= words.size())
            return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(*v.arg)));
        const std::string& word = words[next];
        if (word.size() > 1 && word[0] == '-' && !v.arg->allow_hyphen)
            return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(*v.arg)));
        ++next;
        return store(*v.arg, *v.owner, word);
    };

    auto hyphen_positional = [&]() {
        const Arg* arg = pending_positional();
        return arg && arg->allow_hyphen;
    };

    while (next < words.size()) {
        const std::string& word = words[next];
        if (trailing || after_separator) {
            ++next;
            if (auto failed = add_positional(word)) return failed;
            continue;
        }
        if (word == "--") {
            ++next;
            after_separator = true;
            continue;
        }
        if (word.size() > 1 && word[0] == '-') {
            if (word.starts_with("--")) {
                std::string name = word.substr(2);
                std::optional<std::string> inline_value;
                if (auto eq = name.find('='); eq != std::string::npos) {
                    inline_value = name.substr(eq + 1);
                    name.resize(eq);
                }
                if (cmd.help_flag && name == "help" && !inline_value)
                    return Exit{0, help_page(cmd, path, true, is_root, global_args(globals)), ""};
                if (is_root && name == "version" && !inline_value)
                    return Exit{0, fmt::format("{} {}\n", cmd.name, cmd.version), ""};
                auto found = std::find_if(visible.begin(), visible.end(),
                                          [&](const Visible& v) { return v.arg->long_flag == name; });
                if (found == visible.end()) {
                    if (hyphen_positional()) {
                        ++next;
                        if (auto failed = add_positional(word)) return failed;
                        continue;
                    }
                    return error(fmt::format("unexpected argument '{}' found", word));
                }
                ++next;
                if (found->arg->is_flag()) {
                    if (inline_value)
                        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                 *inline_value, arg_display(*found->arg)));
                    if (auto failed = store(*found->arg, *found->owner, "true")) return failed;
                } else if (auto failed = take_value(*found, inline_value)) {
                    return failed;
                }
                continue;
            }
            // A cluster of short flags, the last of which may take the rest as its value.
            bool consumed = false;
            for (std::size_t k = 1; k < word.size(); ++k) {
                char c = word[k];
                if (cmd.help_flag && c == 'h')
                    return Exit{0, help_page(cmd, path, false, is_root, global_args(globals)), ""};
                if (is_root && c == 'V') return Exit{0, fmt::format("{} {}\n", cmd.name, cmd.version), ""};
                auto found = std::find_if(visible.begin(), visible.end(),
                                          [&](const Visible& v) { return v.arg->short_flag == c; });
                if (found == visible.end()) {
                    if (k == 1 && hyphen_positional()) break;
                    return error(fmt::format("unexpected argument '-{}' found", c));
                }
                if (!consumed) {
                    ++next;
                    consumed = true;
                }
                if (found->arg->is_flag()) {
                    if (auto failed = store(*found->arg, *found->owner, "true")) return failed;
                    continue;
                }
                std::optional<std::string> rest;
                if (k + 1 < word.size()) rest = word.substr(word[k + 1] == '=' ? k + 2 : k + 1);
                if (auto failed = take_value(*found, rest)) return failed;
                break;
            }
            if (!consumed) {
                ++next;
                if (auto failed = add_positional(word)) return failed;
            }
            continue;
        }
        bool subcommands_open = !cmd.subcommands.empty() && !(cmd.args_exclude_subcommands && any_arg);
        if (subcommands_open && word == "help") {
            ++next;
            return help_subcommand(cmd, path, is_root);
        }
        if (subcommands_open) {
            if (const Command* sub = cmd.find_subcommand(word)) {
                ++next;
                std::vector<Visible> inherited = globals;
                for (const auto& arg : cmd.args)
                    if (arg.global) inherited.push_back({&arg, &matches});
                matches.subcommand_name = sub->name;
                matches.subcommand = std::make_unique<Matches>();
                if (auto exit = command(*sub, path + " " + sub->name, *matches.subcommand, inherited, false))
                    return exit;
                break;
            }
        }
        ++next;
        if (!cmd.subcommands.empty() && positionals.empty())
            return error(fmt::format("unrecognized subcommand '{}'", word));
        if (auto failed = add_positional(word)) return failed;
    }

    if (first_word == words.size() && cmd.help_when_bare && !matches.subcommand)
        return Exit{2, "", help_page(cmd, path, false, is_root, global_args(globals))};

    for (const auto& arg : cmd.args) {
        if (!matches.was_given(arg.id)) continue;
        for (const auto& other_id : arg.conflicts) {
            const Arg* other = cmd.find_arg(other_id);
            if (other && matches.was_given(other_id))
                return error(fmt::format("the argument '{}' cannot be used with '{}'", arg_display(arg),
                                         arg_display(*other)));
        }
    }

    if (cmd.subcommand_required && !matches.subcommand)
        return error(fmt::format("'{}' requires a subcommand but one was not provided", path));

    if (!(matches.subcommand && cmd.subcommand_waives_required)) {
        std::string missing;
        for (const auto& arg : cmd.args)
            if (arg.required && !matches.contains(arg.id)) missing += "\n  " + arg_display(arg);
        if (!missing.empty()) return error("the following required arguments were not provided:" + missing);
    }

    for (const auto& arg : cmd.args) {
        if (matches.contains(arg.id)) continue;
        if (arg.is_flag()) {
            matches.values[arg.id].push_back("false");
        } else if (arg.default_value) {
            auto value = check_value(arg, *arg.default_value);
            matches.values[arg.id].push_back(value ? *value : *arg.default_value);
        }
    }
    return std::nullopt;
}

} // namespace

ParseResult parse(const Command& root, const std::vector<std::string>& words) {
    Parser parser{words};
    Matches matches;
    if (auto exit = parser.command(root, root.name, matches, {}, true)) return std::move(*exit);
    return matches;
}

} // namespace wyvel::cli::args
