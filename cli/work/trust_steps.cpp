/*
 * Turns a trust offer, a JSON object from the daemon, into the lines and questions a terminal user
 * sees, and a typed letter into a TrustChoice. Two tests steer it: trust_refusal says whether the
 * offer can be trusted at all, hooks_can_be_skipped whether the action can go on without hooks.
 * The menu, the letters it accepts and the text for use without a terminal all rest on these two,
 * so they can't disagree. Members that are missing or of the wrong kind read as empty, so an odd
 * offer gives shorter text instead of an exception.
 */
#include "cli/work/trust_steps.hpp"

#include "cli/text/terminal_text.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Forms of one action that fit the sentences below: `verb` follows "when you" or "to", `past`
// follows "Nothing was", and `menu` is a whole menu entry. The views point at string literals, so
// they stay valid.
struct ActionWords {
    std::string_view verb;
    std::string_view past;
    std::string_view menu;
};

// There is no default case, so compilers that check enum switches can point out a new action left
// out here. Until it is added, it would get the words for trust.
ActionWords words(HookAction action) {
    switch (action) {
    case HookAction::commit: return {"commit", "committed", "[n] Commit without hooks"};
    case HookAction::push: return {"push", "pushed", "[n] Push without hooks"};
    case HookAction::check_out: return {"check out", "checked out", "[n] Check out without hooks"};
    case HookAction::merge: return {"merge", "merged", "[n] Merge without hooks"};
    case HookAction::trust: break;
    }
    return {"trust it", "trusted", "[n] Go on without hooks"};
}

// The order of the tests matters: operator[] on a const object is undefined for a missing member,
// so contains() has to come first. An empty result can mean missing, not a string, or really
// empty.
std::string text_of(const json& value, const char* member) {
    if (value.is_object() && value.contains(member) && value[member].is_string()) return value[member].get<std::string>();
    return {};
}

// Texts, or the ids of records standing for them (processes and services).
std::vector<std::string> strings_of(const json& value, const char* member) {
    std::vector<std::string> out;
    if (!value.is_object() || !value.contains(member) || !value[member].is_array()) return out;
    // "mysql" and {"id": "mysql"} both give "mysql"; an item of another kind, such as 3, is left
    // out without a word.
    for (const auto& item : value[member]) {
        if (item.is_string()) out.push_back(item.get<std::string>());
        else if (item.is_object() && item.contains("id") && item["id"].is_string()) out.push_back(item["id"].get<std::string>());
    }
    return out;
}

// Each process with the command it would run, which is what trusting the folder lets happen.
std::vector<std::string> process_lines(const json& offer) {
    std::vector<std::string> out;
    if (!offer.is_object() || !offer.contains("processes") || !offer["processes"].is_array()) return out;
    for (const auto& item : offer["processes"]) {
        // A bare string has no command to show, so it stands alone, without parentheses.
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
            continue;
        }
        // The name wins over the id. {"id": "queue", "command": "php artisan queue:work"} gives
        // "queue (php artisan queue:work)", and a process without a command still shows "()".
        std::string name = text_of(item, "name");
        if (name.empty()) name = text_of(item, "id");
        out.push_back(name + " (" + text_of(item, "command") + ")");
    }
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

} // namespace

// Refuses only when `holdsSite` is the boolean false. A missing member, null or 0 doesn't refuse,
// because JSON values of different kinds compare unequal here.
std::optional<std::string> trust_refusal(const json& offer) {
    // A repository whose files live elsewhere can't be trusted for this site.
    if (!offer.is_object() || !offer.contains("holdsSite") || offer["holdsSite"] != false) return std::nullopt;
    return fmt::format("This repository's Git settings say its files are in {0}, which isn't this site's folder or "
                       "above it, so Quenlo didn't trust it. Check its core.worktree setting, or trust {0} as a site "
                       "of its own.",
                       text_of(offer, "folder"));
}

// A refused offer returns before anything is listed, so a caller may show the result without
// checking for a refusal itself.
std::vector<std::string> trust_offer_lines(const json& offer) {
    if (auto refusal = trust_refusal(offer)) return {std::move(*refusal)};
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Trusting {} lets its hooks run whenever Quenlo runs Git in it, and applies what its "
                                "project files ask for:",
                                text_of(offer, "folder")));
    // A group with nothing in it gets no line, so the position of later lines depends on the
    // offer.
    auto list = [&](const char* label, const std::vector<std::string>& items) {
        if (!items.empty()) lines.push_back(fmt::format("  {}: {}", label, joined(items)));
    };
    list("Hooks", strings_of(offer, "hooks"));
    list("Git settings", strings_of(offer, "settings"));
    list("Processes", process_lines(offer));
    list("Services", strings_of(offer, "services"));
    std::vector<std::string> env;
    if (offer.contains("env") && offer["env"].is_object()) {
        // A JSON object keeps its members sorted by name, so the variables come out in name order,
        // whatever order they were sent in. A value that isn't a string leaves the name with
        // nothing after it: {"B": 2} gives "B=".
        for (const auto& [name, value] : offer["env"].items())
            env.push_back(name + "=" + (value.is_string() ? value.get<std::string>() : std::string()));
    }
    list("Env", env);
    if (offer.is_object() && offer.contains("unreadable") && offer["unreadable"] == true)
        lines.emplace_back("  A project file there couldn't be read, so it applies nothing until it's fixed.");
    lines.push_back("  Fingerprint: " + text_of(offer, "fingerprint"));
    lines.push_back("  Hooks and settings digest: " + text_of(offer, "digest"));
    lines.emplace_back("Quenlo asks again when its project files, hooks or Git settings change.");
    return lines;
}

// Git settings come first when an offer has both settings and hooks, because they still apply when
// hooks are skipped. For a refused offer the lines after the reason are the refusal alone.
std::vector<std::string> hook_trust_explanation(const json& offer, HookAction action) {
    std::vector<std::string> lines;
    if (const auto settings = strings_of(offer, "settings"); !settings.empty())
        lines.push_back(fmt::format("This repository's Git settings ({}) run programs or change where Git connects, and "
                                    "Quenlo doesn't trust this folder as it is now.",
                                    joined(settings)));
    else
        lines.push_back(fmt::format("This repository's hooks run when you {}: {}. Hooks are programs from the "
                                    "repository, and Quenlo doesn't trust this folder as it is now.",
                                    words(action).verb, joined(strings_of(offer, "hooks"))));
    for (auto& line : trust_offer_lines(offer)) lines.push_back(std::move(line));
    return lines;
}

// An offer without a `settings` list counts as having none, so it can be skipped.
bool hooks_can_be_skipped(const json& offer) { return strings_of(offer, "settings").empty(); }

std::string trust_question(const json& offer) {
    // The folder goes straight into a prompt, so its control characters are escaped before they
    // can act on the terminal.
    const auto folder = escape_control_chars(text_of(offer, "folder"));
    if (strings_of(offer, "hooks").empty()) return fmt::format("Trust {}? [y/N] ", folder);
    return fmt::format("Trust {} and run its hooks? [y/N] ", folder);
}

// An asio awaitable doesn't start until it is awaited, and `offer` is a reference, so the caller
// must keep the offer alive until then. The console is copied into the coroutine.
asio::awaitable<client::ClientResult<TrustChoice>> trust_prompt(Console console, const json& offer, HookAction action) {
    const bool skippable = hooks_can_be_skipped(offer);
    const bool refused = trust_refusal(offer).has_value();
    std::vector<std::string> choices;
    if (!refused) choices.emplace_back(strings_of(offer, "hooks").empty() ? "[t] Trust repository" : "[t] Trust and run hooks");
    if (skippable) choices.emplace_back(words(action).menu);
    choices.emplace_back("[c] Cancel");
    std::string menu;
    for (const auto& choice : choices) menu += (menu.empty() ? "" : "  ") + choice;
    // The callback lets the console decide when the menu appears, and err keeps it out of the
    // command's output. The lambda's references hold because this coroutine's locals live on while
    // it waits.
    auto line = co_await console.read_line([&] { console.err(menu + " "); });
    // A failed read is an error for the caller, unlike the end of input, which arrives as an empty
    // optional and cancels.
    if (!line) co_return std::unexpected(std::move(line.error()));
    const auto answer = *line ? ascii_lower(trim_unicode_space(**line)) : std::string();
    // The whole line must be the letter, after trimming and lower-casing: " T " trusts, "trust"
    // cancels. The flags are tested again because the letter of a hidden choice can still be
    // typed.
    if (answer == "t" && !refused) co_return TrustChoice::trust;
    if (answer == "n" && skippable) co_return TrustChoice::without_hooks;
    co_return TrustChoice::cancel;
}

std::string trust_needs_terminal_text(const json& offer, HookAction action, bool hooks_skipped,
                                      std::string_view skip_option, std::string_view page) {
    if (trust_refusal(offer)) {
        // A terminal can't help with a refused offer, so going on without hooks is the one way
        // left. It is named only if the option wasn't given already and no Git setting stands in
        // the way.
        if (!hooks_skipped && hooks_can_be_skipped(offer))
            return fmt::format("Pass {} to {} without hooks.", skip_option, words(action).verb);
        return fmt::format("Nothing was {}.", words(action).past);
    }
    auto text = fmt::format("Trusting a repository needs you at a terminal. Run this in one to be asked, or trust it "
                            "in Quenlo's dialog on the site's {} page.",
                            page);
    // For a push with "--no-verify" as the option, this adds " Or pass --no-verify to push without
    // its hooks."
    if (!hooks_skipped && hooks_can_be_skipped(offer))
        text += fmt::format(" Or pass {} to {} without its hooks.", skip_option, words(action).verb);
    return text;
}

} // namespace wyvel::cli
