/*
 * Runs the `wyvel workspace` subcommands against the daemon's HTTP routes. `run_workspace_command`
 * picks a handler by name, and the handler first works out which site or branch workspace is
 * meant. Listing is a single request; adding, merging and removing start a job in the daemon, so
 * those handlers then wait in `follow_workspace_job`, which polls the daemon's state, prints new
 * log lines and ended steps, and dismisses the job once it is over. Questions and job logs go to
 * `console.err`, step lines and results to `console.out`.
 */
#include "cli/work/workspace_command.hpp"

#include "cli/command_helpers.hpp"
#include "cli/command_site.hpp"
#include "cli/command_waits.hpp"
#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "cli/text/task_text.hpp"
#include "cli/text/terminal_text.hpp"
#include "cli/work/trust_steps.hpp"
#include "core/base/quoting.hpp"
#include "core/client/typed.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Names, paths and messages that come from the daemon pass through here before they are printed,
// so a control character in a branch name shows up escaped instead of acting on the terminal.
std::string safe(std::string_view text) { return escape_control_chars(text); }

// Only the name is encoded, so a slash in it can't split the path; `tail` goes in as it is, so
// callers pass fixed words. "fix-shop" with "merge" gives /v1/workspaces/fix-shop/merge.
std::string workspace_route(const std::string& name, std::string_view tail) {
    return fmt::format("/v1/workspaces/{}/{}", percent_encode_segment(name), tail);
}

// Used when no name was given, both if the current folder leads to no site and if it leads to a
// site that isn't a branch workspace.
const char* name_one = "Name a branch workspace, or run this in one. `wyvel workspace list` lists them.";

// The site a command for a site's workspaces means: inside a branch workspace, its parent.
asio::awaitable<client::ClientResult<std::string>> resolve_workspace_site(const CommandContext& context,
                                                                         std::optional<std::string> name) {
    auto site = co_await resolve_command_site(context.endpoint, std::move(name), context.current_folder);
    if (!site) co_return std::unexpected(std::move(site.error()));
    // Run inside fix-shop, whose parent is shop, this gives "shop", so adding or listing there
    // works on shop's workspaces.
    if (site->workspace) co_return site->workspace->parent;
    co_return site->id;
}

// Finds the branch workspace that `merge` and `remove` act on. On success `workspace` is set in
// the returned view, so callers dereference it without a check of their own.
asio::awaitable<client::ClientResult<sites::SiteView>> find_workspace(const CommandContext& context,
                                                                     std::optional<std::string> name) {
    // Taken before `name` is moved into the resolver. It picks the error below: a name that was
    // typed gets an answer about that name, while a missing one gets the general hint.
    const bool named = name.has_value();
    auto site = co_await resolve_command_site(context.endpoint, std::move(name), context.current_folder);
    if (!site) {
        if (named) co_return std::unexpected(std::move(site.error()));
        co_return std::unexpected(client::ClientError::api(name_one));
    }
    if (!site->workspace) {
        if (named)
            co_return std::unexpected(client::ClientError::api(
                fmt::format("{} isn't a branch workspace. `wyvel workspace list` lists them.", safe(site->id))));
        co_return std::unexpected(client::ClientError::api(name_one));
    }
    co_return *site;
}

// Shows what is about to happen and gets the user's consent. An answer of false means the user
// said no; an error means the question couldn't be asked or read. The description lines are
// printed as they come, so the caller must have escaped them already.
asio::awaitable<client::ClientResult<bool>> confirm_workspace_action(CommandContext context,
                                                                     std::vector<std::string> description,
                                                                     std::string question, bool yes, std::string refusal) {
    for (const auto& line : description) context.console.err(line + "\n");
    // Checked after the description is printed and before the terminal test: with --yes the user
    // still sees what goes, and a script without a terminal gets through.
    if (yes) co_return true;
    if (!stdin_is_terminal()) co_return std::unexpected(client::ClientError::api(std::move(refusal)));
    // The callback holds `question` and `context` by reference. Both are parameters kept in this
    // coroutine's frame, and the prompt is awaited here, so they outlive it.
    co_return co_await read_yes_no(context.console, [&] { context.console.err(question); });
}

// The first Ctrl-C asks the daemon to stop the job; the follow goes on until it ends.
struct JobFollow {
    // Log lines not to print, because the caller prints the same text itself once the job has
    // succeeded.
    std::set<std::string> hidden;
    // Step indexes, counted from 0, whose line is dropped when a merge job skipped them.
    std::set<std::size_t> suppressed;
};

// Polls the daemon's state about every half second until the named job is no longer running, and
// returns the job as last seen. A job that failed comes back as an error, and so does a poll that
// fails or no longer lists the job; in those last two cases nothing is dismissed.
asio::awaitable<client::ClientResult<api::WorkspaceJob>> follow_workspace_job(CommandContext context, std::string name,
                                                                         JobFollow follow) {
    auto executor = co_await asio::this_coro::executor;
    // A named variable on purpose: it has to live as long as the loop, and a temporary would be
    // gone at the end of this statement.
    const InterruptWatch interrupt(executor, context.endpoint, workspace_route(name, "cancel"), context.console);
    // How many log lines earlier polls have dealt with. Each answer carries the log from its
    // start, so without this count every poll would print all of it again.
    std::size_t seen = 0;
    std::set<std::pair<std::string, std::size_t>> printed;
    while (true) {
        auto state = co_await get_state(context.endpoint);
        if (!state) co_return std::unexpected(std::move(state.error()));
        const auto found = std::ranges::find(state->workspace_jobs, name, &api::WorkspaceJob::name);
        if (found == state->workspace_jobs.end())
            co_return std::unexpected(client::ClientError::api(
                fmt::format("Quenlo lost track of {}'s job. Check its site's Branch workspaces page.", safe(name))));
        const api::WorkspaceJob job = *found;
        // A removal that takes over a merge starts its log again from the merge's lines.
        for (std::size_t i = std::min(seen, job.log.size()); i < job.log.size(); ++i) {
            // Compared with the raw log text, before escaping, so callers must put unescaped lines
            // in `hidden`.
            if (follow.hidden.contains(job.log[i])) continue;
            context.console.err(escape_output_line(job.log[i]) + "\n");
        }
        // Set even when the log got shorter. With 5 lines seen and a new log of 3, the loop starts
        // at 3 and prints nothing, and the next poll goes on from the fourth line.
        seen = job.log.size();
        // Every step is offered on each poll; `printed` makes sure that its line comes out once.
        // The job's kind is part of that key, so when a removal takes over a merge, step 0 of the
        // removal still gets a line.
        for (std::size_t i = 0; i < job.steps.size(); ++i) {
            if (auto line = job_step_line(job, i, printed, follow.suppressed)) context.console.out(*line + "\n");
        }
        // Tested after the log and steps are printed, so the last lines of a job that ended since
        // the previous poll aren't lost.
        if (job.state == "running") {
            asio::steady_timer timer(executor, std::chrono::milliseconds(500));
            co_await timer.async_wait(asio::use_awaitable);
            continue;
        }
        // Sent for failed and finished jobs alike. The result is ignored because the job has
        // already ended: a dismissal that fails must not change what the command reports.
        auto dismiss = workspace_route(name, "dismiss");
        (void)co_await client::post_value(context.endpoint, std::move(dismiss), json::object());
        if (job.state == "failed") {
            // A missing error and an empty one are treated the same, so the user doesn't get a
            // blank message.
            auto error = job.error.value_or("");
            if (error.empty()) error = fmt::format("{}'s job failed. Check its site's Branch workspaces page.", name);
            co_return std::unexpected(client::ClientError::api(safe(error)));
        }
        co_return job;
    }
}

constexpr std::string_view terminal_needed = "Trusting a repository needs you at a terminal. Run this in one to be "
                                             "asked, or trust it in Quenlo's dialog on the site's Branch workspaces page.";

// Tells a refusal that can be answered by trusting the repository from every other error. The
// fingerprint must be text; a null one doesn't count. Callers dereference the error's body only
// after this returned true.
bool trust_offer(const client::ClientError& error) {
    return error.kind == client::ClientError::Kind::refused && error.body && error.body->is_object() &&
           error.body->contains("fingerprint") && (*error.body)["fingerprint"].is_string();
}

// Shows why checking out needs trust and what trusting covers, then the trust menu; whether the
// user chose to trust it. Going on without hooks makes no branch workspace either: the daemon asks
// only when Git settings need trust, and skipping hooks leaves those settings in force.
asio::awaitable<client::ClientResult<bool>> ask_trust(CommandContext context, const json& offer, bool asked_before,
                                                      const std::string& site) {
    for (const auto& line : hook_trust_explanation(offer, HookAction::check_out)) context.console.err(safe(line) + "\n");
    // The caller has already sent a trust and the daemon asks again. Stopping here keeps `add`
    // from going round for ever on an offer that trusting doesn't settle.
    if (asked_before)
        co_return std::unexpected(client::ClientError::api(fmt::format(
            "Quenlo still asks about this repository's trust. Try again from {}'s Branch workspaces page.", safe(site))));
    // Comes before the terminal check: no question would follow, so being at a terminal wouldn't
    // help.
    if (trust_refusal(offer)) co_return std::unexpected(client::ClientError::api("No branch workspace was made."));
    if (!stdin_is_terminal()) co_return std::unexpected(client::ClientError::api(std::string(terminal_needed)));
    const auto choice = co_await trust_prompt(context.console, offer, HookAction::check_out);
    if (!choice) co_return std::unexpected(choice.error());
    // Every other choice, going on without hooks included, counts as no.
    co_return *choice == TrustChoice::trust;
}

// Asks the daemon for a new workspace, settles at most one trust offer on the way, then follows
// the job that sets it up. The loop posts the same request again after a trust, so `body` is
// passed without being moved.
asio::awaitable<CommandResult> add(const Record& sub, CommandContext context) {
    auto site = co_await resolve_workspace_site(context, sub.text("site"));
    if (!site) co_return std::unexpected(std::move(site.error()));
    // A missing branch is sent as empty text and a missing database as "shared", while `base` is
    // in the body only when it was given.
    json body{{"branch", sub.text("branch").value_or("")}, {"database", sub.text("database").value_or("shared")}};
    if (auto base = sub.text("base")) body["base"] = *base;
    bool trusted = false;
    while (true) {
        auto route = fmt::format("/v1/sites/{}/workspaces", percent_encode_segment(*site));
        auto view = co_await client::post_record<api::WorkspaceView>(context.endpoint, std::move(route), body);
        if (!view) {
            if (!trust_offer(view.error())) co_return std::unexpected(std::move(view.error()));
            auto yes = co_await ask_trust(context, *view.error().body, trusted, *site);
            if (!yes) co_return std::unexpected(std::move(yes.error()));
            // Saying no is a choice and not a failure, so the command ends with 0.
            if (!*yes) {
                context.console.err("No branch workspace was made.\n");
                co_return 0;
            }
            // Sends back the fingerprint and digest of the offer just explained, so the trust is
            // for what the user was shown. A missing digest goes out as null.
            json shown{{"fingerprint", (*view.error().body)["fingerprint"]},
                       {"digest", view.error().body->value("digest", json())}};
            auto trust_route = fmt::format("/v1/sites/{}/changes/trust", percent_encode_segment(*site));
            auto done = co_await client::post_value(context.endpoint, std::move(trust_route), shown);
            if (!done) co_return std::unexpected(std::move(done.error()));
            trusted = true;
            continue;
        }
        // Must equal the log's wording exactly to be hidden there. It is kept raw for that
        // comparison and escaped only when printed at the end.
        const auto ready = "Branch workspace ready at " + view->domain;
        JobFollow follow;
        follow.hidden.insert(ready);
        // Follows the name from the daemon's answer, since the user gave only a branch.
        auto followed = co_await follow_workspace_job(context, view->name, std::move(follow));
        if (!followed) co_return std::unexpected(std::move(followed.error()));
        context.console.out(safe(ready) + "\n");
        co_return 0;
    }
}

asio::awaitable<CommandResult> list(const Record& sub, CommandContext context) {
    auto site = co_await resolve_workspace_site(context, sub.text("site"));
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto route = fmt::format("/v1/sites/{}/workspaces", percent_encode_segment(*site));
    auto view = co_await client::get_record<api::WorkspacesView>(context.endpoint, std::move(route));
    if (!view) co_return std::unexpected(std::move(view.error()));
    // Handled before the empty case, so a script gets JSON for a site without workspaces too, not
    // a sentence. The `replace` handler puts a replacement character where text isn't valid UTF-8;
    // the default one would throw.
    if (sub.flag("json")) {
        // JSON escapes, not terminal ones: the output stays JSON a script can read.
        const auto text = codec::encode_json(*view).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        context.console.out(escape_text_block(text) + "\n");
        co_return 0;
    }
    // An empty list has two causes that call for different next steps, told apart by whether the
    // answer names a repository. Neither is an error.
    if (view->workspaces.empty()) {
        if (view->repo)
            context.console.out(fmt::format("{} has no branch workspaces. Make one with `wyvel workspace add <branch>`.\n", safe(*site)));
        else
            context.console.out(fmt::format("{}'s folder isn't in a Git repository, so it can't have branch workspaces. Set "
                                            "up Git in Changes first.\n",
                                            safe(*site)));
        co_return 0;
    }
    for (const auto& item : view->workspaces) context.console.out(workspace_line(item) + "\n");
    co_return 0;
}

// Merges the workspace's branch into its base, with an optional push and removal. Nothing is
// posted until the user has agreed; after that the same request may go out several times, its
// `hooks` member changed by the answers to trust offers.
asio::awaitable<CommandResult> merge(const Record& sub, CommandContext context) {
    auto site = co_await find_workspace(context, sub.text("workspace"));
    if (!site) co_return std::unexpected(std::move(site.error()));
    const auto name = site->id;
    // Refers into `site`, which stays in this coroutine's frame until the end.
    const auto& link = *site->workspace;
    const bool push = sub.flag("push"), remove = sub.flag("remove");
    std::vector<std::string> description;
    // Only a removal has something to describe. If the preview can't be had, the command stops
    // before the merge, so nobody agrees to a removal they weren't shown.
    if (remove) {
        auto preview = co_await client::get_record<api::WorkspaceRemoval>(context.endpoint, workspace_route(name, "removal"));
        if (!preview) co_return std::unexpected(std::move(preview.error()));
        description = describe_workspace_removal(*preview);
    }
    // For branch fix, base main and workspace fix-shop, both flags give "Merge fix into main, push
    // main, then remove fix-shop"; push alone gives "Merge fix into main and push main".
    std::string sentence = fmt::format("Merge {} into {}", safe(link.branch), safe(link.base));
    if (push && remove) sentence += fmt::format(", push {}, then remove {}", safe(link.base), safe(name));
    else if (push) sentence += fmt::format(" and push {}", safe(link.base));
    else if (remove) sentence += fmt::format(", then remove {}", safe(name));
    std::string refusal = remove ? "Add --yes to merge and remove without asking." : "Add --yes to merge without asking.";
    auto question = sentence + "? [y/N] ";
    auto confirmed = co_await confirm_workspace_action(context, description, std::move(question), sub.flag("yes"),
                                                       std::move(refusal));
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    if (!*confirmed) {
        context.console.err("Nothing was merged.\n");
        co_return 0;
    }
    const auto hooks = sub.text("hooks").value_or("auto");
    // Only "skip" is passed on at once. Both "trust" and "auto" start as "ask", so the daemon's
    // offer can be shown before anything is trusted.
    json body{{"push", push}, {"remove", remove}, {"hooks", std::string(hooks == "skip" ? "skip" : "ask")}};
    // The merge runs in the daemon, which has its own environment, so the SSH agent socket of this
    // shell is sent along when there is one.
    if (auto sock = ssh_auth_sock()) body["sshAuthSock"] = *sock;
    bool trusted = false;
    while (true) {
        auto answer = co_await client::post_value(context.endpoint, workspace_route(name, "merge"), body);
        if (answer) break;
        if (!trust_offer(answer.error())) co_return std::unexpected(std::move(answer.error()));
        // Points into `answer`, which is replaced on the next pass; what must last longer is
        // copied into `body` below.
        const json& offer = *answer.error().body;
        for (const auto& line : hook_trust_explanation(offer, HookAction::merge)) context.console.err(safe(line) + "\n");
        // Only an earlier yes leads here. A second offer after that ends the command instead of
        // asking in a loop.
        if (trusted)
            co_return command_error(fmt::format(
                "Quenlo still asks about this repository's trust. Try again from {}'s Branch workspaces page.",
                safe(link.parent)));
        bool trust = false;
        // With --hooks trust the user has already picked trusting, so a yes/no question takes the
        // place of the menu. It still needs a terminal: the flag alone doesn't grant trust.
        if (hooks == "trust") {
            if (trust_refusal(offer)) co_return command_error("Nothing was merged.");
            if (!stdin_is_terminal()) co_return command_error(std::string(terminal_needed));
            auto asked = co_await read_yes_no(context.console, [&] { context.console.err(trust_question(offer)); });
            if (!asked) co_return std::unexpected(std::move(asked.error()));
            trust = *asked;
        } else {
            if (!stdin_is_terminal())
                co_return command_error(trust_needs_terminal_text(offer, HookAction::merge, hooks == "skip",
                                                                  "--hooks skip", "Branch workspaces"));
            const auto choice = co_await trust_prompt(context.console, offer, HookAction::merge);
            if (!choice) co_return std::unexpected(choice.error());
            if (*choice == TrustChoice::without_hooks) {
                // Going on without hooks grants nothing, so a later trust offer is asked again.
                body["hooks"] = "skip";
                continue;
            }
            trust = *choice == TrustChoice::trust;
        }
        if (!trust) {
            context.console.err("Nothing was merged.\n");
            co_return 0;
        }
        // Unlike `add`, which posts the trust to a route of its own, the merge carries it in its
        // own body. The fingerprint and digest are those of the offer the user just saw.
        body["hooks"] = "trustAndRun";
        body["fingerprint"] = offer.value("fingerprint", json());
        body["digest"] = offer.value("digest", json());
        trusted = true;
    }
    const auto merged = "Merged into " + link.base;
    JobFollow follow;
    follow.hidden = {merged, "Branch workspace removed"};
    // Steps 1 and 2 are the ones after the merge itself. When the push or the removal wasn't asked
    // for, its "skipped" line would only be noise.
    if (!push) follow.suppressed.insert(1);
    if (!remove) follow.suppressed.insert(2);
    auto job = co_await follow_workspace_job(context, name, follow);
    if (!job) co_return std::unexpected(std::move(job.error()));
    context.console.out(safe(merged) + "\n");
    // The kind is read from the job as it ended: it is "remove" only if a removal took over from
    // the merge, so this line isn't printed for a merge alone.
    if (job->kind == "remove") context.console.out("Branch workspace removed\n");
    co_return 0;
}

// Previews the removal, asks, then posts it and follows the job. The preview serves twice: it
// supplies the lines shown to the user and decides whether the request is sent as forced.
asio::awaitable<CommandResult> remove(const Record& sub, CommandContext context) {
    auto site = co_await find_workspace(context, sub.text("workspace"));
    if (!site) co_return std::unexpected(std::move(site.error()));
    const auto name = site->id;
    auto preview = co_await client::get_record<api::WorkspaceRemoval>(context.endpoint, workspace_route(name, "removal"));
    if (!preview) co_return std::unexpected(std::move(preview.error()));
    // A reason left empty still means the changes couldn't be read.
    const auto& unreadable = preview->unreadable;
    // --yes doesn't get past this point, because it only answers the question; unreadable changes
    // need --force as well.
    if (unreadable && !sub.flag("force")) {
        co_return command_error(fmt::format("Quenlo couldn't read {}'s changes ({}), so it can't tell what would go to the "
                                            "Trash with its folder. Check the folder yourself, then add --force to remove "
                                            "it anyway.",
                                            safe(name), safe(*unreadable)));
    }
    auto description = describe_workspace_removal(*preview);
    auto question = fmt::format("Remove {}? [y/N] ", safe(name));
    auto confirmed = co_await confirm_workspace_action(context, std::move(description), std::move(question), sub.flag("yes"),
                                                       "Add --yes to remove without asking.");
    if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    if (!*confirmed) {
        context.console.err("Nothing was removed.\n");
        co_return 0;
    }
    // Uncommitted files were listed before the question, so going ahead covers them and no --force
    // is needed. Two uncommitted files or an unreadable reason give true; three untracked files
    // alone give false.
    const bool force = unreadable || !preview->uncommitted.empty();
    json body{{"force", force}};
    auto started = co_await client::post_value(context.endpoint, workspace_route(name, "remove"), std::move(body));
    if (!started) co_return std::unexpected(std::move(started.error()));
    JobFollow follow;
    follow.hidden.insert("Branch workspace removed");
    auto job = co_await follow_workspace_job(context, name, std::move(follow));
    if (!job) co_return std::unexpected(std::move(job.error()));
    context.console.out("Branch workspace removed\n");
    co_return 0;
}

} // namespace

// With branch fix, base main, 2 ahead and 3 dirty, the line ends in "fix  2 ahead of main  3
// uncommitted"; with 0 dirty the last part is left out.
std::string workspace_line(const api::WorkspaceView& view) {
    auto line = fmt::format("{}  {}  {} ahead of {}", safe(view.domain), safe(view.branch), view.ahead, safe(view.base));
    if (view.dirty != 0) line += fmt::format("  {} uncommitted", view.dirty);
    return line;
}

// The lines come back already escaped, which `confirm_workspace_action` counts on.
std::vector<std::string> describe_workspace_removal(const api::WorkspaceRemoval& preview) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} goes to the Trash. Its branch stays.", safe(preview.folder)));
    // Presence decides, not the text, so an empty reason still gets its line. The file lines below
    // are added all the same if the preview has some.
    if (preview.unreadable) {
        lines.push_back(fmt::format("Quenlo couldn't read its changes ({}), so it can't tell what goes to the Trash with the folder.",
                                    safe(*preview.unreadable)));
    }
    const auto& files = preview.uncommitted;
    if (!files.empty()) {
        std::string list;
        // Names at most ten files. With 12, ten are listed, followed by " and 2 more", while the
        // sentence around them still gives the full count of 12.
        for (std::size_t i = 0; i < files.size() && i < 10; ++i) list += (i ? ", " : "") + safe(files[i]);
        if (files.size() > 10) list += fmt::format(" and {} more", files.size() - 10);
        lines.push_back(files.size() == 1 ? "1 uncommitted file goes with it: " + list
                                          : fmt::format("{} uncommitted files go with it: {}", files.size(), list));
    }
    if (preview.untracked == 1) lines.emplace_back("1 untracked file goes with it.");
    else if (preview.untracked > 1) lines.push_back(fmt::format("{} untracked files go with it.", preview.untracked));
    if (preview.database) lines.push_back(fmt::format("Its database {} (backed up first) is dropped.", safe(*preview.database)));
    if (preview.database_note) lines.push_back(safe(*preview.database_note));
    return lines;
}

std::optional<std::string> job_step_line(const api::WorkspaceJob& job, std::size_t index,
                                         std::set<std::pair<std::string, std::size_t>>& printed,
                                         const std::set<std::size_t>& suppressed) {
    if (index >= job.steps.size()) return std::nullopt;
    const auto& step = job.steps[index];
    const auto& state = step.state;
    // Any other state, such as a step still going, has no mark and so no line yet.
    const char* mark = state == "done" ? "✓" : state == "failed" ? "✕" : state == "skipped" ? "–" : nullptr;
    if (!mark) return std::nullopt;
    // Must come after the mark test: recording a step that is still going would make its final
    // line look already printed, and it would never appear.
    if (!printed.emplace(job.kind, index).second) return std::nullopt;
    // Applies to skipped steps of a merge only. A listed step that was done or failed still shows,
    // and in a removal job the same indexes belong to other steps.
    if (job.kind == "merge" && state == "skipped" && suppressed.contains(index)) return std::nullopt;
    auto line = fmt::format("{} {}", mark, safe(step.label));
    if (const auto meta = step.meta.value_or(""); !meta.empty()) line += "  " + safe(meta);
    return line;
}

// `command` is taken by value so that it stays in the coroutine's frame: `sub` points into it, and
// the handlers use that reference across their own waits.
asio::awaitable<CommandResult> run_workspace_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name what to do: `wyvel workspace add`, `list`, `merge` or `remove`.");
    // Stays the answer when no name below matches.
    CommandResult result = command_error(fmt::format("wyvel workspace has no command called {}.", sub->name));
    if (sub->name == "add") result = co_await add(*sub, context);
    else if (sub->name == "list") result = co_await list(*sub, context);
    else if (sub->name == "merge") result = co_await merge(*sub, context);
    else if (sub->name == "remove") result = co_await remove(*sub, context);
    // The one place where error messages from all handlers are escaped, including the unknown
    // command name as the user typed it.
    if (!result) result.error().message = escape_control_chars(result.error().message);
    co_return result;
}

} // namespace wyvel::cli
