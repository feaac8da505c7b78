// Merging a branch workspace back: the request's checks and hooks decision, then the job that
// merges the branch into its base in the site's checkout (undoing a merge that conflicts),
// pushes the base when asked and hands over to the removal when asked.
#include "core/sites/site.hpp"
#include "core/workspaces/workspace_ops.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/changes/trust.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/operations.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/workspaces/hand_overs.hpp"
#include "core/workspaces/job_support.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspace_git.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

namespace wyvel::workspaces {
namespace {

using engine::EngineError;
using K = changes::ChangesErrorKind;
constexpr const char* log_target = "wyvel_core::workspaces";


// What the request settled, held by value because the job outlives the request. The hooks choice
// is fixed here; the job later checks that it still holds but doesn't make a new one.
struct MergePlan {
    config::Workspace workspace;
    sites::Site site;
    fs::path git;
    MergeRequest request;
    bool skip_hooks = true;
    boost::asio::any_io_executor executor;
};

// A check's refusal, as the request and the job both word it.
using Check = std::expected<void, std::pair<std::string, std::uint16_t>>;
std::unexpected<std::pair<std::string, std::uint16_t>> no(std::string text, std::uint16_t status = 400) {
    return std::unexpected(std::pair{std::move(text), status});
}

// Runs twice: for the request, where a refusal becomes the answer with its status, and again in
// the job just before the merge, where only the text is used. The merge runs in the site's folder,
// so that checkout must be on the base branch with no changed tracked files.
Check check_merge_ready(const changes::GitTool& tool, const fs::path& git, const config::Workspace& w,
                        const sites::Site& site) {
    auto common = git_common_dir(tool, site.folder);
    if (!common) return no(common.error(), 500);
    std::error_code ec;
    auto recorded = fs::path(w.common_dir);
    // Resolving links lets two spellings of one folder compare equal. If the recorded path can't
    // be resolved, it is compared as it stands.
    if (auto canonical = fs::canonical(recorded, ec); !ec) recorded = canonical;
    if (w.common_dir.empty() || recorded != *common) {
        return no(fmt::format("{}'s folder is in another repository than the one {} was made from, so Quenlo didn't "
                              "merge. Merge {} in a terminal, or remove the branch workspace.",
                              site.name, w.name, w.branch));
    }
    // Both names must come back as existing branches, since either may have been deleted or
    // renamed after the workspace was made.
    for (const auto& branch : {w.branch, w.base}) {
        auto source = check_branch_name(tool, site.folder, branch);
        if (!source || source->kind != BranchSourceKind::existing) {
            return no(fmt::format("{} isn't a branch in {}'s repository any more, so there's nothing to merge.", branch,
                                  site.name));
        }
    }
    auto changes = read_worktree_changes(git, w);
    // A failed read can't be taken for an empty list of changes, or uncommitted work would be left
    // out of the merge unnoticed.
    if (changes.note) {
        return no(fmt::format("Quenlo couldn't read {}'s changes ({}), so it can't tell whether everything in it is "
                              "committed. Check its folder, then merge again.",
                              w.name, *changes.note));
    }
    if (!changes.uncommitted.empty()) {
        return no(fmt::format("{} has uncommitted changes in {}. Commit or discard them, then try again.", w.name,
                              fmt::join(changes.uncommitted, ", ")),
                  409);
    }
    auto operation = operation_in_progress(tool, site.folder);
    // Two layers: the outer one says whether Git could be asked, the inner one names the
    // operation, if there is one.
    if (!operation) return no(operation.error(), 500);
    if (*operation) {
        return no(fmt::format("{} is in the middle of {}. Finish or abort it there, then merge again.", site.name, **operation));
    }
    auto current = current_branch_of(tool, site.folder);
    if (!current) {
        return no(fmt::format("{} isn't on a branch, not on {}. Switch it back to {}, then merge.", site.name, w.base, w.base));
    }
    if (*current != w.base) {
        return no(fmt::format("{} is on {}, not {}. Switch it back to {}, then merge.", site.name, *current, w.base, w.base));
    }
    // Only tracked files count here. Their being unchanged is also what lets settle_stopped_merge
    // put the files back to HEAD without losing someone's edits.
    auto dirty = changed_tracked_files(tool, site.folder);
    if (!dirty) return no(dirty.error(), 500);
    if (!dirty->empty()) {
        return no(fmt::format("{} has uncommitted changes in {}. Commit or discard them, then try again.", site.name,
                              fmt::join(*dirty, ", ")),
                  409);
    }
    auto ahead = count_branch_commits(tool, site.folder, w.base, w.branch);
    if (!ahead) return no(ahead.error(), 500);
    // With nothing ahead, Git would report that it is up to date and make no commit, yet the job
    // would say it had merged.
    if (*ahead == 0) return no(fmt::format("{} has no commits that {} doesn't have.", w.branch, w.base));
    return {};
}

// Git is asked for its directory because in a linked worktree .git is a file, not a folder.
// MERGE_HEAD is there while a merge is unfinished. If Git can't answer, the result is false.
bool merge_head_exists(const changes::GitTool& tool, const fs::path& folder) {
    auto out = changes::run_git(tool, folder, {"rev-parse", "--absolute-git-dir"});
    if (!out) return false;
    std::string dir = *out;
    while (!dir.empty() && std::isspace(static_cast<unsigned char>(dir.back()))) dir.pop_back();
    // The trailing newline of Git's output is gone by now; left in, it would become part of the
    // path and the file would not be found.
    std::error_code ec;
    return fs::exists(fs::path(dir) / "MERGE_HEAD", ec);
}

// Lists the unmerged paths, separated by NUL so that Git doesn't quote unusual names.
// "a.txt\0b.txt\0" gives two files, and the loop ends when nothing is left. A failed call gives an
// empty list, which the merge step treats as having no conflicts to name.
std::vector<std::string> conflicted_files(const changes::GitTool& tool, const fs::path& folder) {
    auto out = changes::run_git(tool, folder, {"diff", "--name-only", "--diff-filter=U", "-z"});
    std::vector<std::string> files;
    if (!out) return files;
    std::string_view rest = *out;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (end > 0) files.emplace_back(utf8_lossy(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return files;
}

std::string abort_failed_text(const changes::ChangesError& error, const fs::path& folder) {
    return fmt::format("The merge stopped part way and Quenlo couldn't abort it: {}. {} is still in the middle of the merge: run "
                       "git merge --abort there, then try again.",
                       without_full_stops(changes::changes_error_text(error)), folder.string());
}

// Gives nothing when HEAD names no commit, as in a repository without any. Taken before and after
// a merge, two differing values show that a commit landed.
std::optional<std::string> head_commit(const changes::GitTool& tool, const fs::path& folder) {
    auto out = changes::run_git(tool, folder, {"rev-parse", "--verify", "-q", "HEAD"});
    if (!out) return std::nullopt;
    std::string hash = *out;
    while (!hash.empty() && std::isspace(static_cast<unsigned char>(hash.back()))) hash.pop_back();
    return hash;
}

// A stop can end git, or a hook it runs, half way through the merge: with conflicts (MERGE_HEAD)
// or with the merged files already in the index. Either is put back, since the checkout was clean
// when the merge began; a merge commit that landed before the stop is kept. True when it landed.
std::expected<bool, std::string> settle_stopped_merge(engine::Engine& e, const MergePlan& plan, const changes::GitTool& tool,
                                                      bool merge_head_before, const std::optional<std::string>& head_before) {
    const auto& w = plan.workspace;
    const auto& folder = plan.site.folder;
    // Uses an empty stop token, because the job's own has already been triggered and would cancel
    // the clean-up too. Hooks are skipped for it.
    auto context = job_write_context(e, w.name, plan.site.name, plan.git, true, {});
    auto failed = [&](const changes::ChangesError& error) { return std::unexpected(abort_failed_text(error, folder)); };
    // A MERGE_HEAD that was there before this job belongs to someone else's merge, so it isn't
    // aborted.
    if (!merge_head_before && merge_head_exists(tool, folder)) {
        if (auto aborted = changes::run_git_write(context, folder, {"merge", "--abort"}); !aborted) return failed(aborted.error());
        return false;
    }
    if (head_commit(tool, folder) != head_before) return true;
    auto left = changes::run_git(tool, folder, {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=all"});
    // An empty status means there is nothing to put back. If the status can't be read, the reset
    // below runs anyway.
    if (left && left->empty()) return false;
    // Sets the index and the tracked files back to HEAD. There is no MERGE_HEAD of this job's at
    // this point, so a merge abort would have nothing to work on.
    if (auto reset = changes::run_git_write(context, folder, {"read-tree", "--reset", "-u", "HEAD"}); !reset)
        return failed(reset.error());
    (void)changes::run_git(tool, folder, {"update-ref", "-d", "AUTO_MERGE"});
    return false;
}

struct Upstream {
    std::string remote, merge;
};

// For the branch main it reads branch.main.remote and branch.main.merge, for instance "origin" and
// "refs/heads/main". Both are needed for a push, so one missing value means no upstream. A key
// that can't be read counts as missing.
std::expected<std::optional<Upstream>, std::string> read_upstream(const changes::GitTool& tool, const fs::path& folder,
                                                                  const std::string& branch) {
    auto config = [&](const std::string& key) -> std::string {
        auto value = changes::run_git(tool, folder, {"config", "--get", key});
        if (!value) return {};
        std::string text = *value;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return text;
    };
    const auto remote = config("branch." + branch + ".remote");
    const auto merge = config("branch." + branch + ".merge");
    if (remote.empty() || merge.empty()) return std::nullopt;
    return Upstream{remote, merge};
}

// Whether the hooks decision the merge was asked with still holds for the repository as it is now.
std::expected<bool, std::string> trust_still_holds(engine::Engine& e, const MergePlan& plan) {
    // Asks again with "skip" or "ask", never with the choice to trust, so the check doesn't rely
    // on a fresh approval. A plan that runs hooks needs the answer that they may run; a plan that
    // skips them also accepts that there is nothing to guard or that they are left out.
    auto again = changes::write_hook_decision(e, plan.git, plan.site.folder, merge_hook_names(plan.request.push),
                                              plan.skip_hooks ? changes::HookChoiceKind::skip : changes::HookChoiceKind::ask);
    if (!again) return std::unexpected(changes::changes_error_text(again.error()));
    return again->decision == changes::HookDecision::run_with_hooks ||
           (plan.skip_hooks && (again->decision == changes::HookDecision::nothing_to_guard ||
                                again->decision == changes::HookDecision::run_without_hooks));
}

// The merge's outcome: done, handed over to the removal, or the failure's text.
struct Merged {
    // True once the removal has taken over the entry under this name; the merge must then leave
    // the job's state alone.
    bool handed_over = false;
};

// Steps 0, 1 and 2 are the labels start_workspace_merge gave the job, in that order. A returned
// text ends the job as failed. Once the merge commit exists it is not undone, so later failures
// say that the merge itself was made.
std::expected<Merged, std::string> merge_steps(std::shared_ptr<engine::Engine> engine, MergePlan& plan,
                                              std::stop_token stop) {
    auto& e = *engine;
    const auto& w = plan.workspace;
    const auto& folder = plan.site.folder;
    const auto stopped_before = std::string("Merge stopped before it began. Nothing was changed.");
    begin_job_step(e, w.name, 0);
    if (stop.stop_requested()) return std::unexpected(stopped_before);
    auto repo = in_phase(e, "Reading the repository", [&] { return changes::run_git_in_folder(plan.git, folder); });
    if (!repo) return std::unexpected(changes::changes_error_text(repo.error()));
    auto context = job_write_context(e, w.name, plan.site.name, plan.git, plan.skip_hooks, stop, plan.request.ssh_auth_sock);
    {
        // Held for this block only: the checks and the merge run under it, and the push takes its
        // own. The request's checks are repeated here because the checkouts may have changed while
        // the job waited.
        GitWriteHold hold(e, stop);
        if (!hold.held()) return std::unexpected(stopped_before);
        auto ready = in_phase(e, "Checking the checkouts", [&] { return check_merge_ready(repo->tool, plan.git, w, plan.site); });
        if (!ready) return std::unexpected(ready.error().first);
        // The hooks decision the request made must still hold.
        auto holds = trust_still_holds(e, plan);
        if (!holds) return std::unexpected(holds.error());
        if (!*holds) {
            return std::unexpected(fmt::format("{}'s repository's trust or Git settings changed since the merge was asked "
                                               "for, so Quenlo didn't merge. Merge again.",
                                               plan.site.name));
        }
        // Both are noted before Git runs, so that traces of this merge can be told from what was
        // there already.
        const bool before = merge_head_exists(repo->tool, folder);
        const auto head_before = head_commit(repo->tool, folder);
        // A merge commit is made even where the base could simply move forward, no editor opens to
        // wait for input, and a branch name that starts with a dash can't be read as an option.
        auto merged = changes::run_git_write(context, folder, {"merge", "--no-ff", "--no-edit", "--quiet", "--end-of-options", w.branch});
        if (!merged && merged.error().kind == K::cancelled) {
            auto landed = settle_stopped_merge(e, plan, repo->tool, before, head_before);
            if (!landed) return std::unexpected(landed.error());
            // If the commit landed before the stop took effect, control goes on below as for a
            // finished merge. The push or removal step then sees the stop and says what was done;
            // with neither asked for, the job ends as done.
            if (!*landed) return std::unexpected(stopped_before);
        } else if (!merged) {
            // With no new MERGE_HEAD, Git refused before leaving a merge open, so there is nothing
            // of this job's to abort and Git's own message is given.
            if (before || !merge_head_exists(repo->tool, folder))
                return std::unexpected(changes::changes_error_text(merged.error()));
            // Must be read before the abort, which clears the unmerged entries from the index.
            const auto files = conflicted_files(repo->tool, folder);
            // A context without the job's stop token, so that a stop arriving now can't interrupt
            // the abort and leave the checkout half merged.
            auto abort_context = job_write_context(e, w.name, plan.site.name, plan.git, plan.skip_hooks, {});
            auto aborted = changes::run_git_write(abort_context, folder, {"merge", "--abort"});
            if (!aborted) return std::unexpected(abort_failed_text(aborted.error(), folder));
            // A merge can stay open without conflicts, for example when a hook turns the commit
            // down; Git's message then explains more than an empty file list.
            if (files.empty()) return std::unexpected(changes::changes_error_text(merged.error()));
            return std::unexpected(fmt::format(
                "Merging {0} into {1} conflicts in {2}. Quenlo stopped the merge and left {1} as it was. To merge it, run git "
                "merge {1} in a terminal in the branch workspace, resolve the conflicts in your editor and commit them on "
                "its Changes page, then merge again.",
                w.branch, w.base, fmt::join(files, ", ")));
        }
    }
    append_job_log(e, w.name, "Merged into " + w.base);
    set_job_step(e, w.name, 0, "done");
    if (plan.request.push) {
        begin_job_step(e, w.name, 1);
        const auto stopped_push = fmt::format("Merged into {}, then stopped before pushing it.", w.base);
        if (stop.stop_requested()) return std::unexpected(stopped_push);
        const auto push_failed = [&](const std::string& why) {
            return std::unexpected(fmt::format("Merged into {}, but pushing it failed: {}", w.base, as_sentence(why)));
        };
        std::optional<std::string> current;
        std::expected<bool, std::string> holds;
        std::expected<std::optional<Upstream>, std::string> upstream;
        // Caught here and not left to merge_workspace, whose text would be the phase's alone and
        // wouldn't say that the merge had already landed.
        try {
            current = in_phase(e, "Reading the upstream", [&] { return current_branch_of(repo->tool, folder); });
            // The merge may have changed what the push would run: its hooks count only if trust still covers them.
            holds = in_phase(e, "Reading the upstream", [&] { return trust_still_holds(e, plan); });
            upstream = in_phase(e, "Reading the upstream", [&] { return read_upstream(repo->tool, folder, w.base); });
        } catch (const PhaseStopped& stopped) {
            return push_failed(stopped.text);
        }
        // The write hold was released after the merge, so someone may have switched branches
        // since. The push sends HEAD, which would then put another branch's commits on the base's
        // upstream.
        if (!current || *current != w.base) {
            const auto reason = current ? fmt::format("{} is on {} now", plan.site.name, *current)
                                        : fmt::format("{} isn't on a branch now", plan.site.name);
            return std::unexpected(fmt::format("Merged into {}, but {}, so Quenlo didn't push. Push {} from its Changes page.",
                                               w.base, reason, w.base));
        }
        if (!holds) return std::unexpected(holds.error());
        if (!*holds) {
            return std::unexpected(fmt::format("Merged into {0}, but {1}'s repository's trust or Git settings changed, so Quenlo "
                                               "didn't push. Push {0} from its Changes page.",
                                               w.base, plan.site.name));
        }
        if (!upstream) return std::unexpected(upstream.error());
        // The request checked this too, but the setting can have been removed while the job ran.
        if (!*upstream) {
            return std::unexpected(fmt::format(
                "Merged into {0}, but pushing it failed: {0} has no upstream. Push it once from {1}'s Changes page, which offers to set one.",
                w.base, plan.site.name));
        }
        std::vector<std::string> args;
        // The empty value clears push options set in Git's configuration, so none are sent to the
        // remote when hooks are skipped.
        if (plan.skip_hooks) args = {"-c", "push.pushOption="};
        // The remote's name comes after "--" so it can't be read as an option. With the upstream
        // refs/heads/main the last argument is "HEAD:refs/heads/main", which names the target in
        // full whatever the push settings say.
        args.insert(args.end(), {"push", "--no-recurse-submodules", "--no-follow-tags", "--", (*upstream)->remote,
                                 "HEAD:" + (*upstream)->merge});
        GitWriteHold hold(e, stop);
        if (!hold.held()) return std::unexpected(stopped_push);
        auto pushed = changes::run_git_write(context, folder, args);
        if (!pushed) {
            if (pushed.error().kind == K::cancelled) return std::unexpected(stopped_push);
            return push_failed(changes::changes_error_text(pushed.error()));
        }
        std::string branch = (*upstream)->merge;
        // The prefix is 11 characters long, so "refs/heads/main" is shown as "main"; a ref outside
        // refs/heads/ is shown whole.
        if (branch.size() > 10 && branch.starts_with("refs/heads/")) branch = branch.substr(11);
        const auto line = fmt::format("Pushed to {}/{}", (*upstream)->remote, branch);
        append_job_log(e, w.name, line);
        set_job_step(e, w.name, 1, "done", line);
    } else {
        set_job_step(e, w.name, 1, "skipped");
    }
    if (!plan.request.remove) {
        set_job_step(e, w.name, 2, "skipped");
        return Merged{false};
    }
    begin_job_step(e, w.name, 2);
    if (stop.stop_requested())
        return std::unexpected(fmt::format("Merged into {}, then stopped before removing the branch workspace.", w.base));
    // Passing "merge" lets the removal replace this job, which is still running under the same
    // name; without it the removal would be refused as busy. The log so far carries over.
    auto started = in_phase(e, "Starting the removal",
                            [&] { return start_workspace_removal(engine, w.name, false, plan.executor, std::string("merge")); });
    if (!started) {
        const auto text = std::visit(
            [](const auto& error) {
                if constexpr (std::is_same_v<std::decay_t<decltype(error)>, EngineError>) return error.text();
                else return changes::changes_error_text(error);
            },
            started.error());
        return std::unexpected(fmt::format("Merged into {}, but the branch workspace wasn't removed: {}", w.base, text));
    }
    // No step is set after this, since an update by name would now change the removal's record.
    return Merged{true};
}

// A step whose blocking work threw ends the merge as that step stopping.
std::expected<Merged, std::string> merge_workspace(std::shared_ptr<engine::Engine> engine, MergePlan& plan,
                                                   std::stop_token stop) {
    try {
        return merge_steps(std::move(engine), plan, std::move(stop));
    } catch (const PhaseStopped& stopped) {
        return std::unexpected(stopped.text);
    }
}

// The parameters are taken by value because the coroutine goes on after its caller returns. The
// Git work runs through run_blocking, and its result has two layers: whether the work finished at
// all, and what the merge said.
asio::awaitable<void> run_workspace_merge(std::shared_ptr<engine::Engine> engine, MergePlan plan, std::stop_token stop) {
    // Copied before the plan is moved into the work, as it is needed afterwards to report the
    // outcome.
    const auto name = plan.workspace.name;
    auto work = [engine, plan = std::move(plan), stop]() mutable { return merge_workspace(engine, plan, stop); };
    auto ran = co_await run_blocking(std::move(work));
    if (!ran) {
        mark_job_failed(*engine, name, "Git didn't finish: " + ran.error().message());
    } else if (!*ran) {
        mark_job_failed(*engine, name, ran->error());
    } else if (!(*ran)->handed_over) {
        mark_job_done(*engine, name);
        log::info(log_target, "branch workspace merged", {{"workspace", name}});
    }
    // After a hand-over no mark was set, so this is the only announcement made here in that case.
    engine::emit_state_changed(*engine);
}

} // namespace

// Settles all it can before a job exists, so that a refusal comes back as the answer to the
// request and not as a failed job. The order is the workspace, its site, Git, the merge checks,
// the upstream and the hooks decision; then the job is listed and its task spawned.
Outcome<void> start_workspace_merge(std::shared_ptr<engine::Engine> engine, const std::string& name, MergeRequest request,
                                    boost::asio::any_io_executor executor) {
    if (auto idle = check_no_local_work(*engine, name, "merged"); !idle) return refuse(std::move(idle.error()));
    auto found = find_workspace_entry(*engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    auto w = std::move(*found);
    auto site = sites::site_by_name(*engine, w.parent);
    auto from = w;
    // A copy pointed at the repository gives the folder the site had when the workspace was made.
    // If the site is now served from elsewhere, or is itself a branch workspace, the merge would
    // run in the wrong checkout. Paths are compared after tidying, so "a/./b" equals "a/b".
    from.folder = w.repo;
    const auto made_from = workspace_site_folder(from);
    if (!site || site->origin == sites::SiteOrigin::Workspace ||
        site->folder.lexically_normal() != made_from.lexically_normal()) {
        return ws_error(fmt::format("Its site is gone: {} isn't served from the folder {} was made from, and a merge runs "
                                    "there. Merge {} in a terminal, or remove the branch workspace.",
                                    w.parent, name, w.branch));
    }
    auto git = changes::git_program(*engine);
    if (!git) return refuse(changes::ChangesError::of(K::no_git));
    auto repo = changes::run_git_in_folder(*git, site->folder);
    if (!repo) return refuse(std::move(repo.error()));
    if (auto ready = check_merge_ready(repo->tool, *git, w, *site); !ready)
        return ws_error(ready.error().first, ready.error().second);
    // Checked up front so that a missing upstream is reported before anything is merged, not
    // between the merge and the push.
    if (request.push) {
        auto upstream = read_upstream(repo->tool, site->folder, w.base);
        if (!upstream) return ws_error(upstream.error(), 500);
        if (!*upstream) {
            return ws_error(fmt::format("{} has no upstream. Push it once from {}'s Changes page, which offers to set one.",
                                        w.base, site->name));
        }
    }
    auto decision = changes::write_hook_decision(*engine, *git, site->folder, merge_hook_names(request.push), request.hooks.kind);
    if (!decision) return refuse(std::move(decision.error()));
    bool skip_hooks = true;
    switch (decision->decision) {
    case changes::HookDecision::ask_trust: {
        // Either way the answer carries the trust question, so the user can trust the repository.
        const bool risky = decision->ask && !decision->ask->settings.empty();
        // Settings that need approval ask for trust and name the repository's folder; with hooks
        // alone the user gets a choice, named by site.
        auto error = changes::ChangesError::of(risky ? K::needs_trust : K::hooks_need_choice,
                                               risky ? repo->top_level.string() : site->name);
        changes::TrustAsk ask = decision->ask ? *decision->ask : changes::TrustAsk{};
        if (!decision->hooks.empty()) ask.hooks = decision->hooks;
        error.ask = std::make_shared<changes::TrustAsk>(std::move(ask));
        return refuse(std::move(error));
    }
    case changes::HookDecision::run_with_hooks: skip_hooks = false; break;
    case changes::HookDecision::trust_now:
        // Trust is recorded before the job is listed, so a failure here leaves no job behind, and
        // the job's later check can find the repository trusted.
        if (auto trusted = changes::trust_repository(*engine, *git, site->folder, request.hooks.fingerprint,
                                                     request.hooks.digest);
            !trusted)
            return refuse(std::move(trusted.error()));
        skip_hooks = false;
        break;
    case changes::HookDecision::nothing_to_guard:
    case changes::HookDecision::run_without_hooks: skip_hooks = true; break;
    }
    if (!workspaces_of(*engine)) return refuse(EngineError::other("Quenlo isn't ready to start jobs yet"));
    // The order of these labels is fixed: merge_steps addresses them by index, and a step not
    // asked for is still listed and later marked skipped.
    auto job = new_job(name, w.parent, "merge",
                       {fmt::format("Merge {} into {}", w.branch, w.base), fmt::format("Push {}", w.base),
                        "Remove the branch workspace"});
    // No hand-over may begin between this last look and the job's start.
    auto gate = hold_hand_over_gate(*engine);
    // The first check at the top gives an early refusal; this one counts, because the gate stays
    // held until the function returns.
    if (auto idle = check_no_local_work(*engine, name, "merged"); !idle) return refuse(std::move(idle.error()));
    // No replaceable kind is given, so a running job of this name, even another merge, refuses
    // this one with status 409.
    auto stop = start_workspace_job(*engine, std::move(job));
    if (!stop) return refuse(std::move(stop.error()));
    // The workspace and site are moved here, after their last use in this function.
    MergePlan plan{std::move(w), std::move(*site), *git, std::move(request), skip_hooks, executor};
    // The task shares ownership of the engine, which keeps it alive while the merge runs, and the
    // token ties the work to the listed job's stop signal.
    workspaces_of(*engine)->tasks.spawn(executor, run_workspace_merge(engine, std::move(plan), *stop));
    return {};
}

} // namespace wyvel::workspaces
