/*
 * Carries out the `wyvel changes` subcommands by posting to the daemon's routes for one site and
 * turning its JSON answers into terminal text. The entry point picks the subcommand, the site is
 * resolved, and one coroutine per kind of work takes over. Commit and push share a loop that sends
 * the request again, with an amended body, after a question about an upstream branch or trust is
 * answered. While a request runs, a second coroutine prints Git's lines from the event stream, and
 * the two share a LiveLines count so that the final output doesn't repeat them. Results go to
 * standard output; questions, plans, notes and Git's lines go to standard error.
 */
#include "cli/work/changes_command.hpp"

#include "cli/command_helpers.hpp"
#include "cli/command_site.hpp"
#include "cli/command_waits.hpp"
#include "cli/text/json_members.hpp"
#include "cli/text/terminal_text.hpp"
#include "cli/work/trust_steps.hpp"
#include "core/api/bodies/change_bodies.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/client/events.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <csignal>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Reads a string member without throwing: a value that isn't an object, an absent member and one
// of another kind all give the fallback. An empty string that is present comes back empty, not as
// the fallback. The contains check must come first, because operator[] on a const json may not be
// used with an absent key.
std::string text_of(const json& value, const char* member, std::string fallback = {}) {
    if (value.is_object() && value.contains(member) && value[member].is_string()) return value[member].get<std::string>();
    return fallback;
}

// Outside text for the terminal: no control character reaches it raw.
std::string safe(std::string_view text) { return escape_control_chars(text); }

void print_note(const CommandContext& context, const json& answer) {
    if (auto note = text_of(answer, "note"); !note.empty()) context.console.err(safe(note) + "\n");
}

// What differs between commit and push in their shared loop: `past` fills sentences such as
// "Nothing was pushed.", `route` is the tail of the changes/ route, and `hook` picks the wording
// of the trust texts.
struct Action {
    const char* past;    // committed, pushed
    const char* route;   // commit, push
    HookAction hook;
};
constexpr Action commit_action{"committed", "commit", HookAction::commit};
constexpr Action push_action{"pushed", "push", HookAction::push};

// The lambda refers to both parameters. They are taken by value, so they live in this coroutine's
// frame until the answer has been read.
asio::awaitable<client::ClientResult<bool>> ask(CommandContext context, std::string question) {
    co_return co_await read_yes_no(context.console, [&] { context.console.err(question); });
}

// An absent or zero count gives an empty string, which lets the caller leave that half of its
// sentence out. With "added", "is lost" and "are lost", 1 gives "1 added line is lost" and 3 gives
// "3 added lines are lost".
std::string count_line(std::optional<std::uint64_t> n, const char* word, const char* one, const char* many) {
    if (!n || *n == 0) return {};
    if (*n == 1) return fmt::format("1 {} line {}", word, one);
    return fmt::format("{} {} lines {}", *n, word, many);
}

// The site's files named on the command line, relative to its folder.
client::ClientResult<std::vector<std::string>> change_paths(const CommandContext& context, const sites::SiteView& site,
                                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    for (const auto& argument : arguments) {
        // One argument that can't be placed in the site fails the whole list, so a request never
        // goes out with only some of the named files.
        auto path = path_in_site(context.current_folder, expand_home(site.path), argument);
        if (!path) return std::unexpected(client::ClientError::api(path.error().message()));
        paths.push_back(std::move(*path));
    }
    return paths;
}

asio::awaitable<CommandResult> stage_like(Record sub, CommandContext context, sites::SiteView site, bool stage) {
    const char* word = stage ? "stage" : "unstage";
    const auto arguments = sub.list("paths");
    const bool all = sub.flag("all");
    // Exactly one of file names and --all must be given. Naming nothing is an error rather than a
    // silent "everything".
    if (arguments.empty() && !all)
        co_return command_error(fmt::format("Name the files to {}, or pass --all for every change in the site's folder.", word));
    if (!arguments.empty() && all) co_return command_error("Name the files or pass --all, not both.");
    json body = json::object();
    if (all) {
        body["all"] = true;
    } else {
        auto paths = change_paths(context, site, arguments);
        if (!paths) co_return std::unexpected(std::move(paths.error()));
        body["paths"] = *paths;
    }
    auto answer = co_await client::post_value(context.endpoint, site_route(site, std::string("changes/") + word), body);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const char* label = stage ? "Staged" : "Unstaged";
    // The count comes from the command line, not from the answer: one argument prints "Staged 1
    // file", three print "Staged 3 files".
    const auto count = arguments.size();
    context.console.out(all ? fmt::format("{} everything\n", label)
                            : fmt::format("{} {} {}\n", label, count, count == 1 ? "file" : "files"));
    print_note(context, *answer);
    co_return 0;
}

// Works in two requests: the daemon first plans what discarding would do to each file, then the
// plan is shown, confirmed and sent back. With --yes the plan is still printed; only the question
// is left out.
asio::awaitable<CommandResult> discard(Record sub, CommandContext context, sites::SiteView site) {
    auto paths = change_paths(context, site, sub.list("paths"));
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    json asked = json::object();
    asked["paths"] = *paths;
    auto plan = co_await client::post_value(context.endpoint, site_route(site, "changes/discard/plan"), std::move(asked));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // An answer without a files array is treated as an empty plan, which ends below with the
    // message that nothing has changes.
    json files = plan->is_object() && plan->contains("files") && (*plan)["files"].is_array() ? (*plan)["files"] : json::array();
    // Every entry is the daemon's plan record: one that isn't would be shown and sent back half-read.
    auto read = codec::decode_json_value<std::vector<api::DiscardItem>>(files);
    // Decoding starts at the array itself, so an error that has a path gets "files" put in front
    // to name the place within the whole answer.
    if (!read)
        co_return std::unexpected(
            client::ClientError::transport((read.error().path.empty() ? "" : "files") + read.error().detail()));
    if (files.empty()) co_return command_error("None of those files has changes to discard.");
    // Described by name: an entry in the positional form names no members.
    for (const auto& item : *read) context.console.err(safe(describe_discard_item(json(codec::encode_json(item)))) + "\n");
    if (!sub.flag("yes")) {
        // Without a terminal there is nobody to ask, so this fails instead of reading an answer
        // from a pipe. Answering no, by contrast, ends the command with 0.
        if (!stdin_is_terminal()) co_return command_error("Pass --yes to discard without asking.");
        std::string question = "Discard these changes? [y/N] ";
        auto asked1 = co_await ask(context, std::move(question));
        if (!asked1) co_return std::unexpected(std::move(asked1.error()));
        if (!*asked1) {
            context.console.err("Nothing was discarded.\n");
            co_return 0;
        }
    }
    json confirmed = json::object();
    // The entries go back as the daemon sent them, not re-encoded from the decoded copies, so what
    // is confirmed is the plan that was described.
    confirmed["files"] = files;
    auto done = co_await client::post_value(context.endpoint, site_route(site, "changes/discard"), std::move(confirmed));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out("Changes discarded\n");
    print_note(context, *done);
    co_return 0;
}

// Git's and the hooks' lines for this site, as they come, until the command ends.
// How many of an attempt's lines the live stream has shown; stopped once the answer is in.
struct LiveLines {
    std::size_t shown = 0;
    bool stopped = false;
};

// `stop` is the signal bound to this reader, kept alive here for as long as the reader runs.
asio::awaitable<void> show_git_lines(client::EventReader reader, std::string site, Console console,
                                     std::shared_ptr<LiveLines> live, std::shared_ptr<asio::cancellation_signal> stop) {
    (void)stop;
    while (auto event = co_await client::next_server_event(reader)) {
        auto* line = std::get_if<api::ChangesOutputEvent>(&*event);
        // The stream also carries other kinds of events and other sites' lines. Once `stopped` is
        // set, a late line is dropped, because show_rest prints it from the answer instead.
        if (!line || line->site != site || live->stopped) continue;
        console.err(escape_output_line(line->text) + "\n");
        ++live->shown;
    }
}

// The first Ctrl-C stops the running write; the daemon then answers the request in its own words.
// The lines of the answer's output that the stream hadn't shown yet.
void show_rest(const CommandContext& context, const json& answer, LiveLines& live) {
    // Skips as many lines of the output as the stream has shown, which relies on the stream having
    // sent them from the start and in order. With "a\nb\nc\n" and two shown, only c is printed;
    // the final newline leaves an empty rest and adds no blank line.
    live.stopped = true;
    // This is a view into the answer's own string, so the answer must stay unchanged while the
    // loop runs.
    std::string_view rest = answer.is_object() && answer.contains("output") && answer["output"].is_string()
                                ? std::string_view(answer["output"].get_ref<const std::string&>())
                                : std::string_view();
    for (std::size_t n = 0; !rest.empty(); ++n) {
        auto end = rest.find('\n');
        if (n >= live.shown) context.console.err(escape_output_line(rest.substr(0, end)) + "\n");
        // A last line without a newline has to end the loop here: npos + 1 wraps to 0, so
        // remove_prefix would drop nothing and the same line would come round again.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

constexpr std::string_view changes_terminal_needed = "Trusting a repository needs you at a terminal. Run this in one to be "
                                                     "asked, or trust it in Quenlo's dialog on the site's Changes page.";

// Each turn of the loop is one attempt: subscribe, post, then act on the answer's `outcome`.
// `body` outlives the attempts and gathers what the answers settle. A push may first need trust
// and then an upstream, and its third request then carries both hooks "trustAndRun" and
// setUpstream true.
asio::awaitable<CommandResult> commit_or_push(Record sub, CommandContext context, sites::SiteView site, Action action) {
    json body = json::object();
    const bool no_verify = sub.flag("no_verify");
    body["hooks"] = no_verify ? "skip" : "ask";
    // This compares pointers, not text. It holds because `action` is a copy of one of the two
    // constants above and so carries the same pointer.
    if (action.route == commit_action.route) body["message"] = sub.text("message").value_or("");
    else body["setUpstream"] = sub.flag("set_upstream");
    if (auto sock = ssh_auth_sock()) body["sshAuthSock"] = *sock;
    bool trusted_once = false;
    auto executor = co_await asio::this_coro::executor;
    // Each attempt's stream ends with it, so the client's loop has nothing left to wait for.
    struct EndStream {
        std::shared_ptr<asio::cancellation_signal> stop;
        // Runs on every way out of an attempt, `continue` included, so an old reader is told to
        // stop before the next attempt subscribes.
        ~EndStream() { stop->emit(asio::cancellation_type::terminal); }
    };
    while (true) {
        // Subscribed afresh before each attempt's request: a stream the daemon ended during an
        // earlier attempt still shows this one's lines, and one that can't be had fails the command.
        auto stream = co_await client::event_stream(context.endpoint);
        if (!stream) co_return std::unexpected(std::move(stream.error()));
        auto live = std::make_shared<LiveLines>();
        auto stop = std::make_shared<asio::cancellation_signal>();
        // The reader gets its own share of `stop` because cancelling doesn't wait for it to
        // finish: the signal must not be destroyed while its slot is still bound to a running
        // coroutine.
        asio::co_spawn(executor, show_git_lines(*stream, site.id, context.console, live, stop),
                       asio::bind_cancellation_slot(stop->slot(), asio::detached));
        const EndStream end_stream{stop};
        auto route = site_route(site, std::string("changes/") + action.route);
        client::ClientResult<json> answer;
        {
            // Ctrl-C stops this attempt's Git work, once; at the questions that follow it only
            // ends the question, and a new attempt can be stopped again.
            const InterruptWatch interrupt(executor, context.endpoint, site_route(site, "changes/cancel"), context.console);
            answer = co_await client::post_value(context.endpoint, std::move(route), body);
        }
        live->stopped = true;
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        const auto outcome = text_of(*answer, "outcome");
        // Only a finished commit or push prints the rest of its output. The outcomes that lead to
        // a question go on without it.
        if (outcome == "committed" || outcome == "pushed") show_rest(context, *answer, *live);
        if (outcome == "committed") {
            const auto& commit = (*answer)["commit"];
            context.console.out(fmt::format("Committed {} {}\n", safe(text_of(commit, "hash")), safe(text_of(commit, "subject"))));
            print_note(context, *answer);
            co_return 0;
        }
        if (outcome == "pushed") {
            const auto& pushed = (*answer)["pushed"];
            context.console.out(fmt::format("Pushed to {}/{}\n", safe(text_of(pushed, "remote")), safe(text_of(pushed, "branch"))));
            print_note(context, *answer);
            co_return 0;
        }
        if (outcome == "noUpstream") {
            const auto branch = safe(text_of(*answer, "branch", "This branch"));
            // Setting an upstream means pushing to origin, so without that remote neither the
            // question nor --set-upstream is offered.
            const bool origin = answer->value("hasOrigin", false);
            if (!origin)
                co_return command_error(fmt::format("{} has no upstream branch, and this repository has no remote called "
                                                    "origin. Add one with git remote add origin <url>, then push again.",
                                                    branch));
            if (!stdin_is_terminal())
                co_return command_error(fmt::format(
                    "{} has no upstream branch. Pass --set-upstream to push it to origin and track it.", branch));
            auto question = fmt::format("{} has no upstream branch. Push it to origin and track it? [y/N] ", branch);
            auto asked2 = co_await ask(context, std::move(question));
            if (!asked2) co_return std::unexpected(std::move(asked2.error()));
            if (!*asked2) {
                context.console.err("Nothing was pushed.\n");
                co_return 0;
            }
            body["setUpstream"] = true;
            continue;
        }
        if (outcome == "needsTrust") {
            for (const auto& line : hook_trust_explanation(*answer, action.hook)) context.console.err(safe(line) + "\n");
            // Trust is sent at most once per command. If the daemon asks again after that, the new
            // explanation is printed and the command fails, rather than asking round and round.
            if (trusted_once)
                co_return command_error("Quenlo still asks about this repository's trust. Try again from the site's Changes page.");
            bool trust = false;
            if (sub.flag("trust")) {
                // Asked for up front, the trust question is the one answer: no other way on is offered.
                if (trust_refusal(*answer)) co_return command_error(fmt::format("Nothing was {}.", action.past));
                if (!stdin_is_terminal()) co_return command_error(std::string(changes_terminal_needed));
                auto asked = co_await ask(context, trust_question(*answer));
                if (!asked) co_return std::unexpected(std::move(asked.error()));
                trust = *asked;
            } else {
                if (!stdin_is_terminal())
                    co_return command_error(trust_needs_terminal_text(*answer, action.hook, no_verify, "--no-verify", "Changes"));
                const auto choice = co_await trust_prompt(context.console, *answer, action.hook);
                if (!choice) co_return std::unexpected(choice.error());
                // Going on without hooks trusts nothing: the next attempt only changes `hooks` to
                // "skip" and sends no fingerprint or digest.
                if (*choice == TrustChoice::without_hooks) {
                    body["hooks"] = "skip";
                    continue;
                }
                trust = *choice == TrustChoice::trust;
            }
            if (!trust) {
                context.console.err(fmt::format("Nothing was {}.\n", action.past));
                co_return 0;
            }
            trusted_once = true;
            body["hooks"] = "trustAndRun";
            // Both values come from the same answer that the question was built from, so the
            // request names the state the user was asked about. An absent one is sent as null.
            body["fingerprint"] = answer->value("fingerprint", json());
            body["digest"] = answer->value("digest", json());
            continue;
        }
        // An outcome that is absent or unknown proves neither success nor failure, so it is
        // reported as an error instead of being guessed at.
        co_return command_error("Quenlo didn't say whether it worked. Check the site's Changes page.");
    }
}

// Trusts the repository without running any Git work. The order matters: a folder already trusted
// ends with 0 before anything is offered, a refusal ends with an error before the terminal is
// checked, and nothing is posted until the question has been answered with yes.
asio::awaitable<CommandResult> trust(CommandContext context, sites::SiteView site) {
    auto view = co_await client::get_value(context.endpoint, site_route(site, "changes/trust"));
    if (!view) co_return std::unexpected(std::move(view.error()));
    const auto folder = safe(text_of(*view, "folder"));
    if (view->value("trusted", false)) {
        context.console.out(fmt::format("Quenlo trusts {} as it is now. Nothing changed.\n", folder));
        co_return 0;
    }
    for (const auto& line : trust_offer_lines(*view)) context.console.err(safe(line) + "\n");
    if (trust_refusal(*view)) co_return command_error("Nothing was trusted.");
    if (!stdin_is_terminal()) co_return command_error(std::string(changes_terminal_needed));
    auto asked3 = co_await ask(context, trust_question(*view));
    if (!asked3) co_return std::unexpected(std::move(asked3.error()));
    if (!*asked3) {
        context.console.err("Nothing was trusted.\n");
        co_return 0;
    }
    json shown = json::object();
    // Sends back the values from the view that was just shown, without fetching it again, so the
    // yes applies to what was on screen.
    shown["fingerprint"] = text_of(*view, "fingerprint");
    shown["digest"] = text_of(*view, "digest");
    auto done = co_await client::post_value(context.endpoint, site_route(site, "changes/trust"), std::move(shown));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(fmt::format("Trusted {}\n", folder));
    print_note(context, *done);
    co_return 0;
}

} // namespace

// Puts one planned discard into a sentence. The item must be a JSON object, since value() throws
// on other kinds. The result holds raw file names, so a caller that prints it has to escape it, as
// discard does.
std::string describe_discard_item(const json& item) {
    const auto action = text_of(item, "action");
    const auto path = text_of(item, "path");
    const auto old = text_of(item, "from", "the old file");
    const bool on_disk = item.value("onDisk", false);
    const bool staged_copy = item.value("stagedCopy", false);
    if (action == "restoreFromIndex" || action == "restoreFromHead") {
        auto added = count_line(json_whole(item, "added"), "added", "is lost", "are lost");
        auto removed = count_line(json_whole(item, "removed"), "removed", "comes back", "come back");
        // Restoring drops the added lines and brings the removed ones back. For a.txt with 3 added
        // and 1 removed this gives "a.txt: 3 added lines are lost and 1 removed line comes back";
        // with neither count known, the general wording below stands in.
        std::string what = added.empty() ? removed : removed.empty() ? added : added + " and " + removed;
        if (what.empty()) what = "its changes are lost";
        return fmt::format("{}: {}{}", path, what, item.value("keepsStaged", false) ? " (staged changes stay)" : "");
    }
    // A staged file that is still on disk reads like a plain move to the Trash. Only when it is
    // gone from disk does the next case speak of unstaging, and of the staged version if there is
    // one.
    if (action == "moveToTrash" || (action == "unstageAndTrash" && on_disk)) return fmt::format("{} moves to the Trash", path);
    if (action == "unstageAndTrash")
        return fmt::format("{} is unstaged{}", path, staged_copy ? "; its staged version goes to the Trash" : "");
    if (action == "renameBack") {
        if (on_disk) return fmt::format("{} moves to the Trash and {} comes back", path, old);
        return fmt::format("{} comes back{}", old, staged_copy ? fmt::format("; the staged {} goes to the Trash", path) : "");
    }
    // An action not known here still names its file, so the plan shown never leaves an entry out.
    return path;
}

namespace {

asio::awaitable<CommandResult> changes_subcommand(Record sub, CommandContext context) {
    // The site is settled before the subcommand's name is looked at, from the site option or else
    // the current folder, so a site that can't be resolved is the error reported first.
    auto site = co_await resolve_command_site(context.endpoint, sub.text("site"), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (sub.name == "stage" || sub.name == "unstage") co_return co_await stage_like(sub, context, *site, sub.name == "stage");
    if (sub.name == "discard") co_return co_await discard(sub, context, *site);
    if (sub.name == "commit") co_return co_await commit_or_push(sub, context, *site, commit_action);
    if (sub.name == "push") co_return co_await commit_or_push(sub, context, *site, push_action);
    if (sub.name == "trust") co_return co_await trust(context, *site);
    co_return command_error(fmt::format("wyvel changes has no command called {}.", sub.name));
}

} // namespace

asio::awaitable<CommandResult> run_changes_command(Record command, CommandContext context) {
    // `sub` points into `command`, which this coroutine's frame keeps alive across the await
    // below.
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name what to do: `wyvel changes stage`, `unstage`, `discard`, `commit`, `push` or `trust`.");
    // File and branch names and Git's output reach the errors: none of their control characters may act.
    auto result = co_await changes_subcommand(*sub, std::move(context));
    if (!result) result.error().message = safe(result.error().message);
    co_return result;
}

} // namespace wyvel::cli
