/*
 * Turns the command-line words into a tree of Matches, or into an Exit holding a status and the
 * text to print. One Parser holds the words and a cursor shared by all levels. Each command gets a
 * Level that consumes words until they run out or a subcommand takes over the rest, with its own
 * Matches nested in the parent's. Conflicts, required arguments and defaults are handled after the
 * words, the innermost command first, because a parent finishes only once its subcommand has
 * returned. The first Exit ends the whole parse.
 */
#include "cli/args/parse.hpp"

#include "cli/args/help.hpp"
#include "cli/args/values.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::cli::args {

bool Matches::was_given(std::string_view id) const {
    return std::find(given.begin(), given.end(), id) != given.end();
}

// A second call for the same id finds nothing. The given list isn't touched, so was_given still
// answers true afterwards.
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
    // A global option typed after a subcommand is stored here, on the command that declared it.
    // The pointer stays valid because nested Matches are held by unique_ptr and the root's lives
    // in parse.
    Matches* owner;
};

struct Parser {
    // A reference: the caller's vector must outlive the parser.
    const std::vector<std::string>& words;
    // Index of the first word not yet consumed, shared by nested levels.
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

// The hint to try --help is added only if the command accepts that flag.
Exit usage_error(const Command& cmd, const std::string& path, const std::vector<Visible>& globals,
                 std::string_view message) {
    return Exit{2, "", format_error(message, usage(cmd, path, global_args(globals)), cmd.help_flag)};
}

// Reads the words after "help" as a path of subcommand names: "wyvel help task claim" shows the
// page of "wyvel task claim". With no further words it shows the current command's page. An
// unknown name is an error, with the usage of the last command that matched.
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
        // Collected before stepping down, so that the target's page also lists the options it
        // inherits from the commands passed on the way.
        for (const auto& arg : target->args)
            if (arg.global) globals.push_back(&arg);
        target = sub;
        target_path += " " + sub->name;
        root_level = false;
        ++next;
    }
    return Exit{0, help_page(*target, target_path, true, root_level, globals), ""};
}

// One command's words, from just after its name to the end or to the subcommand that takes the rest.
class Level {
public:
    Level(Parser& parser, const Command& cmd, const std::string& path, Matches& matches,
          std::vector<Visible> globals, bool is_root)
        : parser_(parser), cmd_(cmd), path_(path), matches_(matches), globals_(std::move(globals)),
          is_root_(is_root) {
        // Inherited options come first, so if a flag name is declared at two levels the outer one
        // is found.
        visible_ = globals_;
        for (const auto& arg : cmd.args) {
            if (arg.positional()) positionals_.push_back(&arg);
            else visible_.push_back({&arg, &matches});
        }
    }

    std::optional<Exit> run() {
        const auto& words = parser_.words;
        const std::size_t first_word = parser_.next;
        // Each step has to move the cursor, descend or return an Exit; otherwise this loop
        // wouldn't end.
        while (!descended_ && parser_.next < words.size()) {
            if (auto exit = step(words[parser_.next])) return exit;
        }
        // True only if no word followed the command's name. It comes before finish, so the user
        // sees the help page and not a complaint about missing arguments.
        if (first_word == words.size() && cmd_.help_when_bare && !matches_.subcommand)
            return Exit{2, "", help_page(cmd_, path_, false, is_root_, global_args(globals_))};
        return finish();
    }

private:
    std::optional<Exit> step(const std::string& word) {
        // After "--" or the first trailing value, each word is a value, even "--help" or a
        // subcommand's name. A "--" that comes after a trailing value is therefore stored too.
        if (trailing_ || after_separator_) {
            ++parser_.next;
            return add_positional(word);
        }
        if (word == "--") {
            ++parser_.next;
            after_separator_ = true;
            return std::nullopt;
        }
        // A lone "-" has size 1 and is treated as a plain word.
        if (word.size() > 1 && word[0] == '-') return word.starts_with("--") ? long_option(word) : short_cluster(word);
        return plain_word(word);
    }

    std::optional<Exit> long_option(const std::string& word) {
        std::string name = word.substr(2);
        std::optional<std::string> inline_value;
        // Only the first '=' splits: "--env=A=B" gives the name "env" and the value "A=B".
        // "--env=" gives an empty value, which differs from none at all.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Answered at once, before finish, so help works even when required arguments are missing.
        if (cmd_.help_flag && name == "help" && !inline_value) return help(true);
        if (is_root_ && name == "version" && !inline_value) return version();
        auto found = std::find_if(visible_.begin(), visible_.end(),
                                  [&](const Visible& v) { return v.arg->long_flag == name; });
        if (found == visible_.end()) {
            // An unknown option isn't an error while the next positional accepts hyphens; the
            // whole word, including any "=value", becomes its value.
            if (!hyphen_positional()) return error(fmt::format("unexpected argument '{}' found", word));
            ++parser_.next;
            return add_positional(word);
        }
        // The cursor must pass the option before take_value, which looks for the value at the
        // cursor.
        ++parser_.next;
        if (!found->arg->is_flag()) return take_value(*found, inline_value);
        if (inline_value)
            return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                                     arg_display(*found->arg)));
        return store(*found->arg, *found->owner, "true");
    }

    // A cluster of short flags, the last of which may take the rest as its value.
    std::optional<Exit> short_cluster(const std::string& word) {
        bool consumed = false;
        for (std::size_t k = 1; k < word.size(); ++k) {
            char c = word[k];
            if (cmd_.help_flag && c == 'h') return help(false);
            if (is_root_ && c == 'V') return version();
            auto found = std::find_if(visible_.begin(), visible_.end(),
                                      [&](const Visible& v) { return v.arg->short_flag == c; });
            if (found == visible_.end()) {
                // Only the first letter may turn the word into a positional value. Later on,
                // earlier letters have already been stored as flags.
                if (k == 1 && hyphen_positional()) break;
                return error(fmt::format("unexpected argument '-{}' found", c));
            }
            // The cluster is a single word, so the cursor moves once however many flags it holds.
            if (!consumed) {
                ++parser_.next;
                consumed = true;
            }
            if (found->arg->is_flag()) {
                if (auto failed = store(*found->arg, *found->owner, "true")) return failed;
                continue;
            }
            std::optional<std::string> rest;
            // With f a flag and n taking a value, "-fn5" sets f and gives n "5"; "-n=5" skips the
            // '=' and also gives "5". If n is the last letter, rest stays empty and the next word
            // is used.
            if (k + 1 < word.size()) rest = word.substr(word[k + 1] == '=' ? k + 2 : k + 1);
            return take_value(*found, rest);
        }
        if (consumed) return std::nullopt;
        ++parser_.next;
        return add_positional(word);
    }

    // A word without a leading hyphen: help, a subcommand or a positional value.
    std::optional<Exit> plain_word(const std::string& word) {
        // With args_exclude_subcommands, once an argument has been stored at this level, a
        // subcommand's name is taken as an ordinary value.
        const bool subcommands_open = !cmd_.subcommands.empty() && !(cmd_.args_exclude_subcommands && any_arg_);
        if (subcommands_open && word == "help") {
            ++parser_.next;
            return parser_.help_subcommand(cmd_, path_, is_root_);
        }
        if (subcommands_open) {
            if (const Command* sub = cmd_.find_subcommand(word)) {
                ++parser_.next;
                return descend(*sub);
            }
        }
        ++parser_.next;
        // A command with subcommands but no positionals could only have meant a subcommand here,
        // so the message says so.
        if (!cmd_.subcommands.empty() && positionals_.empty())
            return error(fmt::format("unrecognized subcommand '{}'", word));
        return add_positional(word);
    }

    // Hands all remaining words to the subcommand; descended_ then stops this level's loop, and
    // run goes on to finish for this command.
    std::optional<Exit> descend(const Command& sub) {
        std::vector<Visible> inherited = globals_;
        // Only options marked global pass down, each still tied to the Matches of the command that
        // declared it.
        for (const auto& arg : cmd_.args)
            if (arg.global) inherited.push_back({&arg, &matches_});
        matches_.subcommand_name = sub.name;
        matches_.subcommand = std::make_unique<Matches>();
        descended_ = true;
        return parser_.command(sub, path_ + " " + sub.name, *matches_.subcommand, inherited, false);
    }

    // Every typed value goes through here, whether flag, option or positional. The value is
    // checked first, then compared with the allowed names as typed, then tested for repetition,
    // and stored only if all of that passes.
    std::optional<Exit> store(const Arg& arg, Matches& owner, std::string_view word) {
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
        // Asks the owner, not this level, so a global option given both before and after the
        // subcommand counts as repeated. Lists and trailing arguments append.
        if (owner.was_given(arg.id) && !arg.multiple && !arg.trailing)
            return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        if (!owner.was_given(arg.id)) owner.given.push_back(arg.id);
        owner.values[arg.id].push_back(std::move(*value));
        any_arg_ = true;
        return std::nullopt;
    }

    // Null once every positional has had its value; the next plain word is then unexpected.
    const Arg* pending_positional() const {
        return position_ < positionals_.size() ? positionals_[position_] : nullptr;
    }

    bool hyphen_positional() const {
        const Arg* arg = pending_positional();
        return arg && arg->allow_hyphen;
    }

    std::optional<Exit> add_positional(const std::string& word) {
        const Arg* arg = pending_positional();
        if (!arg) return error(fmt::format("unexpected argument '{}' found", word));
        if (auto failed = store(*arg, matches_, word)) return failed;
        if (arg->trailing) trailing_ = true;
        // A list or trailing positional stays pending, so it keeps taking the values that follow.
        if (!arg->multiple && !arg->trailing) ++position_;
        return std::nullopt;
    }

    // An option that takes a value: from "=value", the rest of a short cluster, or the next word.
    std::optional<Exit> take_value(const Visible& v, std::optional<std::string> inline_value) {
        if (inline_value) return store(*v.arg, *v.owner, *inline_value);
        const auto& words = parser_.words;
        // A following word such as "-5" counts as an option, not a value, unless the argument
        // allows hyphens. A lone "-" is accepted.
        if (parser_.next >= words.size() || (words[parser_.next].size() > 1 && words[parser_.next][0] == '-' &&
                                             !v.arg->allow_hyphen))
            return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(*v.arg)));
        return store(*v.arg, *v.owner, words[parser_.next++]);
    }

    // What is checked once the words run out: conflicts, a required subcommand, required
    // arguments; then defaults fill what was not given.
    std::optional<Exit> finish() {
        if (auto conflict = find_conflict()) return conflict;
        if (cmd_.subcommand_required && !matches_.subcommand)
            return error(fmt::format("'{}' requires a subcommand but one was not provided", path_));
        // With subcommand_waives_required, choosing a subcommand lifts this command's own required
        // arguments.
        if (!(matches_.subcommand && cmd_.subcommand_waives_required)) {
            std::string missing;
            // Runs before fill_defaults, so a default doesn't satisfy a required argument. All
            // missing ones are collected into one message.
            for (const auto& arg : cmd_.args)
                if (arg.required && !matches_.contains(arg.id)) missing += "\n  " + arg_display(arg);
            if (!missing.empty()) return error("the following required arguments were not provided:" + missing);
        }
        fill_defaults();
        return std::nullopt;
    }

    // Looks only at what was typed, so defaults never conflict. Each argument is checked in turn,
    // so declaring the conflict on one of the pair is enough.
    std::optional<Exit> find_conflict() const {
        for (const auto& arg : cmd_.args) {
            if (!matches_.was_given(arg.id)) continue;
            for (const auto& other_id : arg.conflicts) {
                const Arg* other = cmd_.find_arg(other_id);
                if (other && matches_.was_given(other_id))
                    return error(fmt::format("the argument '{}' cannot be used with '{}'", arg_display(arg),
                                             arg_display(*other)));
            }
        }
        return std::nullopt;
    }

    // Leaves each flag with "true" or "false", so readers find a value either way. An option
    // without a default stays absent.
    void fill_defaults() {
        for (const auto& arg : cmd_.args) {
            if (matches_.contains(arg.id)) continue;
            if (arg.is_flag()) {
                matches_.values[arg.id].push_back("false");
            } else if (arg.default_value) {
                // Defaults take the same conversion as typed values, so both are held in one form.
                // If the check fails, the declared text is kept as it is.
                auto value = check_value(arg, *arg.default_value);
                matches_.values[arg.id].push_back(value ? *value : *arg.default_value);
            }
        }
    }

    Exit error(std::string_view message) const { return usage_error(cmd_, path_, globals_, message); }
    Exit help(bool long_form) const {
        return Exit{0, help_page(cmd_, path_, long_form, is_root_, global_args(globals_)), ""};
    }
    Exit version() const { return Exit{0, fmt::format("{} {}\n", cmd_.name, cmd_.version), ""}; }

    Parser& parser_;
    const Command& cmd_;
    // A reference: descend passes a temporary string, which lives until the nested command call
    // has returned.
    const std::string& path_;
    Matches& matches_;
    const std::vector<Visible> globals_;
    const bool is_root_;
    std::vector<Visible> visible_;
    std::vector<const Arg*> positionals_;
    // Index of the positional that takes the next plain value.
    std::size_t position_ = 0;
    bool after_separator_ = false;
    bool trailing_ = false;
    // Set by any stored value, options and inherited ones included, not only by positionals.
    bool any_arg_ = false;
    bool descended_ = false;
};

std::optional<Exit> Parser::command(const Command& cmd, const std::string& path, Matches& matches,
                                    std::vector<Visible> globals, bool is_root) {
    return Level(*this, cmd, path, matches, std::move(globals), is_root).run();
}

} // namespace

ParseResult parse(const Command& root, const std::vector<std::string>& words) {
    Parser parser{words};
    Matches matches;
    // The root's path is its own name, and it inherits nothing. On an Exit, whatever was matched
    // so far is dropped.
    if (auto exit = parser.command(root, root.name, matches, {}, true)) return std::move(*exit);
    return matches;
}

} // namespace wyvel::cli::args
