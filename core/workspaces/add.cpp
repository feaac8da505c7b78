// Adding a branch workspace: the request's checks and plan, the job that checks the branch out,
// seeds it, gives it its database and serves it, and the undo of an add that failed or stopped.
#include "core/config/site_settings.hpp"
#include "core/workspaces/workspace_ops.hpp"

#include "core/backups/backups.hpp"
#include "core/backups/backups_of.hpp"
#include "core/backups/database_copy.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text/branch_names.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/ca/local_ca.hpp"
#include "core/changes/trust.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_folders.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/trash.hpp"
#include "core/project/text_helpers.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/site_processes/project_trust.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/workspaces/env_file_write.hpp"
#include "core/workspaces/job_support.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/naming.hpp"
#include "core/workspaces/seed.hpp"
#include "core/workspaces/workspace_database.hpp"
#include "core/workspaces/workspace_git.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <condition_variable>

namespace wyvel::workspaces {
namespace {

using engine::EngineError;
using K = changes::ChangesErrorKind;
constexpr const char* log_target = "wyvel_core::workspaces";

// Puts a sentence into the refusal start_workspace_add returns. Its uses all come before the job
// is registered, so a request refused here leaves nothing to undo.
std::unexpected<changes::Failure> invalid(std::string text) { return refuse(EngineError::invalid(std::move(text))); }

// Every kind of white space: a branch pasted with a no-break space around it is the same branch.
std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

// What the request's checks settled, moved whole into the job. The steps still change it: checkout
// fills entry's common_dir and admin_name, and database sets created_database, which is why they
// take the plan by reference.
struct AddPlan {
    sites::Site parent;
    // The record set_up saves in the settings. Until then it exists only here, so a job that fails
    // earlier has no saved entry to forget.
    config::Workspace entry;
    std::string address;
    fs::path git;
    // The parent's own settings from the configuration, or the defaults when the configuration
    // holds none for it. workspace_site_settings derives the workspace's settings from these.
    config::SiteSettings settings;
    // Starts as true, so hooks run only where start_workspace_add got the decision run_with_hooks.
    bool hooks_off = true;
    // A line for the job's log, set when the repository has hooks that will be skipped. It waits
    // here because no job exists yet when the decision is made.
    std::optional<std::string> hooks_note;
    // Whether the branch exists, comes from a remote or is fresh. It picks Git's arguments in
    // checkout and tells whether the add makes a branch that an undo may delete.
    BranchSource source;
    SiteDatabase database;
    // Variables that go both into the workspace's .env and into its site settings. For a SQLite
    // database, DB_DATABASE in here is also the path of the file the database step makes.
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> private_values;  // only ever in the workspace's .env
    // The parent's variables, read once when the request is checked, so the database lookup, the
    // address rewrite and the closing message of set_up work from the same values.
    sites::EnvMap parent_env;
};

// What the job has made so far. The steps set it as they go and add_job_task holds it outside the
// try, so it is still right after a throw. The undo leaves alone whatever isn't recorded here.
struct AddUndo {
    bool made_worktree = false;
    // True when the folder that holds the workspace folder wasn't there before the checkout, so
    // the undo may remove it again.
    bool made_workspaces_folder = false;
    // The commit the new branch pointed to right after the checkout. It stays empty for a branch
    // that existed before, which keeps the undo from deleting that one.
    std::optional<std::string> created_branch_commit;
    // Set before the attempt to make a server database and cleared when the name turns out to be
    // someone else's.
    bool made_database = false;
};

// The job's end: stopped by the user, or a sentence.
struct AddFailure {
    // When true, text is empty and add_job_task supplies the sentence about the stop.
    bool stopped = false;
    std::string text;
};
using Step = std::expected<void, AddFailure>;
std::unexpected<AddFailure> stopped() { return std::unexpected(AddFailure{true, {}}); }
std::unexpected<AddFailure> failed(std::string text) { return std::unexpected(AddFailure{false, std::move(text)}); }


// The commands for cleaning up by hand after a checkout the undo can't take back. With both parts
// left, the worktree goes first, since Git won't delete a branch that is checked out in a
// worktree. Nothing left gives an empty string, which the caller doesn't log.
std::string leftover_hint(const std::optional<fs::path>& folder, const std::optional<std::string>& branch) {
    if (folder && branch) {
        return fmt::format("Git left {0} and the branch {1}. Remove them with git worktree remove {0} and git branch -d {1}.",
                           folder->string(), *branch);
    }
    if (folder) return fmt::format("Git left {0}. Remove it with git worktree remove {0}.", folder->string());
    if (branch) return fmt::format("Git left the branch {0}. Remove it with git branch -d {0}.", *branch);
    return {};
}

// Looks at the path itself and doesn't follow a link, so a link whose target is gone still counts
// as something in the way. A status that can't be read answers false.
bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Step 0: waits for its turn to write, checks again what the request saw, adds the worktree, then
// asks Git what it made. The undo's record is filled only at the very end, once the worktree's
// admin name is known. Any earlier failure leaves folder and branch to the user, with a hint in
// the log.
Step checkout(engine::Engine& engine, AddPlan& plan, AddUndo& undo, std::stop_token stop) {
    const auto& name = plan.entry.name;
    begin_job_step(engine, name, 0);
    if (stop.stop_requested()) return stopped();
    if (plan.hooks_note) append_job_log(engine, name, *plan.hooks_note);
    const fs::path repo(plan.entry.repo), folder(plan.entry.folder);
    const auto tool = changes::git_tool(plan.git);
    auto context = job_write_context(engine, name, plan.parent.name, plan.git, plan.hooks_off, stop);
    // A remote or fresh source makes a new local branch, an existing one doesn't. The checks and
    // the undo's record below depend on it.
    const bool made = plan.source.kind != BranchSourceKind::existing;
    std::optional<std::string> commit;
    // The branch a failed checkout leaves behind: the one this add made, once it points somewhere.
    std::optional<std::string> left_branch;
    {
        // The wait for the hold can be long, so the folder and the branch may have changed since
        // the request. The hold stays until the add has run and the branch is read. Without it in
        // hand, a stop came during the wait.
        GitWriteHold hold(engine, stop);
        if (!hold.held()) return stopped();
        auto checked = in_phase(engine, "Checking the branch", [&]() -> Step {
            // The request made this check too, but a folder that turned up since then isn't the
            // add's, and the undo must not be given it.
            if (anything_at(folder)) {
                return failed(fmt::format("{} appeared while Quenlo waited to check out {}. Remove that folder, then try "
                                          "again.",
                                          folder.string(), plan.entry.branch));
            }
            // An existing source needs the branch to be there still. The other two need it to be
            // absent, because git worktree add with -b fails on a name already in use.
            const auto now = branch_commit(tool, repo, plan.entry.branch);
            if (!now && !made) {
                return failed(fmt::format("{} was deleted while Quenlo waited to check it out. Choose another branch.",
                                          plan.entry.branch));
            }
            if (now && made) {
                return failed(fmt::format("{} was made while Quenlo waited to check it out. Try again to check it out as it "
                                          "is now.",
                                          plan.entry.branch));
            }
            if (!is_utf8(folder.native())) {
                return failed(fmt::format("{} has characters Git can't take in a folder name. Move the repository to a "
                                          "folder with a plain name.",
                                          utf8_lossy(folder.native())));
            }
            std::error_code ec;
            // Has to be read before Git runs: git worktree add makes missing parent folders, and
            // afterwards nobody could tell whose they are.
            undo.made_workspaces_folder = fs::symlink_status(folder.parent_path(), ec).type() == fs::file_type::not_found;
            return {};
        });
        if (!checked) return checked;
        std::vector<std::string> args;
        // In the three forms --end-of-options comes before the folder and the start point, so Git
        // can't take a name that begins with a dash for an option.
        switch (plan.source.kind) {
        case BranchSourceKind::existing:
            // For example, git worktree add --quiet --end-of-options FOLDER feature/login checks
            // out the branch as it stands and makes no new one.
            args = {"worktree", "add", "--quiet", "--end-of-options", folder.string(), plan.entry.branch};
            break;
        case BranchSourceKind::remote:
            // Makes the local branch from the remote one and, through --track, sets that as its
            // upstream, so later pulls know where to look.
            args = {"worktree", "add", "--quiet", "--track", "-b", plan.entry.branch, "--end-of-options", folder.string(),
                    plan.source.remote_ref};
            break;
        case BranchSourceKind::fresh:
            // Makes the branch at the tip of base, the local branch the request named or else the
            // one the site is on.
            args = {"worktree", "add", "--quiet", "-b", plan.entry.branch, "--end-of-options", folder.string(),
                    plan.entry.base};
            break;
        }
        auto ran = changes::run_git_write(context, repo, args);
        // Read even when the run failed, since Git can make the branch and then fail on the files.
        // An existing branch is not read, so commit stays empty for it.
        if (made) commit = in_phase(engine, "Reading the branch", [&] { return branch_commit(tool, repo, plan.entry.branch); });
        if (commit) left_branch = plan.entry.branch;
        if (!ran) {
            // Neither made_worktree nor created_branch_commit is set on this path, so the undo
            // won't touch what is here. The hint names only what is really there.
            auto hint = leftover_hint(anything_at(folder) ? std::optional(folder) : std::nullopt, left_branch);
            if (!hint.empty()) append_job_log(engine, name, hint);
            // A stop can surface as a Git error of some other kind, so the token is asked as well
            // before this is reported as a failure.
            if (ran.error().kind == K::cancelled || stop.stop_requested()) return stopped();
            return failed(changes::changes_error_text(ran.error()));
        }
    }
    std::expected<fs::path, std::string> common;
    std::expected<std::string, std::string> admin;
    // Caught here and not left to add_job_task, so a throw while reading also leads to the hint
    // below.
    try {
        in_phase(engine, "Reading the worktree", [&] {
            common = git_common_dir(tool, repo);
            // The admin name is looked up in the common folder. If that can't be found, its error
            // is passed on as admin's, so one check of admin covers both.
            admin = common ? worktree_admin_name(folder, *common)
                           : std::expected<std::string, std::string>(std::unexpected(common.error()));
        });
    } catch (const PhaseStopped& stopped) {
        admin = std::unexpected(stopped.text);
    }
    if (!admin) {
        // Git may have made a worktree Quenlo can't name: the undo leaves it, the hint says how to remove it.
        auto hint = leftover_hint(folder, left_branch);
        append_job_log(engine, name, hint);
        return failed(admin.error());
    }
    // common can be read without a check: admin holds a value only when common does.
    plan.entry.common_dir = common->string();
    plan.entry.admin_name = *admin;
    // From here on the undo moves the folder away and prunes the worktree. It relies on the
    // admin_name set just above, so the two belong together.
    undo.made_worktree = true;
    undo.created_branch_commit = commit;
    std::optional<std::string> meta;
    if (plan.source.kind == BranchSourceKind::remote) {
        meta = fmt::format("Tracks {}", remote_branch_names({plan.source.remote_ref}).front());
    } else if (plan.source.kind == BranchSourceKind::fresh) {
        meta = fmt::format("New branch from {}", plan.entry.base);
    }
    set_job_step(engine, name, 0, "done", meta);
    return {};
}

// Step 1: fills the new checkout with the files Git ignores, which the checkout itself doesn't
// bring. Files that had to be left out are logged and don't fail the step; an error from the
// seeding as a whole does.
Step seed(engine::Engine& engine, const AddPlan& plan, std::stop_token stop) {
    const auto& name = plan.entry.name;
    set_job_step(engine, name, 1, "running", "0 files");
    if (stop.stop_requested()) return stopped();
    // The seeding gets the job's stop, an allowance of one hour and the present moment on a clock
    // that changes of the system time don't move.
    SeedLimits limits{stop, std::chrono::hours(1), std::chrono::steady_clock::now()};
    auto progress = [&engine, name](std::uint64_t count) { set_job_step(engine, name, 1, "running", file_count_text(count)); };
    std::expected<SeedOutcome, std::string> outcome;
    try {
        // Gives a test build a way into the catch below, which ordinary files seldom reach.
        if (told_to_throw_in(engine, "Copying the files Git ignores"))
            throw std::runtime_error("a test build was told to stop here");
        outcome = seed_ignored_files(changes::git_tool(plan.git), plan.entry.repo, plan.entry.folder, plan.entry.prefix, limits,
                                     progress);
    } catch (const std::exception& e) {
        // Thrown on as PhaseStopped because add_job_task reports that text unchanged, while a
        // plain exception would be worded there as a failure of Git.
        throw PhaseStopped{fmt::format("Couldn't use {}: copying the files Git ignores stopped: {}. Check that you can read "
                                       "and change it, then try again.",
                                       utf8_lossy(plan.entry.folder), e.what())};
    }
    // A stop the seeding noticed is the user's stop, whatever the seeding says.
    if (stop.stop_requested()) return stopped();
    if (!outcome) return failed(outcome.error());
    for (const auto& line : outcome->left_out) append_job_log(engine, name, line);
    auto meta = file_count_text(outcome->copied);
    // Links the system refused are counted, not listed. With 2 of them the log gets one line and
    // the step's text ends in ", 2 links left out".
    if (const auto links = outcome->links_not_made; links > 0) {
        append_job_log(engine, name,
                       links == 1 ? std::string("1 link the system wouldn't let Quenlo make was left out.")
                                  : fmt::format("{} links the system wouldn't let Quenlo make were left out.", links));
        meta += links == 1 ? std::string(", 1 link left out") : fmt::format(", {} links left out", links);
    }
    set_job_step(engine, name, 1, "done", meta);
    // The step stays marked as done, but the job still ends as stopped before the database step
    // begins.
    if (stop.stop_requested()) return stopped();
    return {};
}

// Waits for the service to run, for the service wait at most; a stop ends the wait at once, and a
// start that failed ends it with why.
Step wait_for_service(const std::shared_ptr<engine::Engine>& engine, services::Service& service, const std::string& label,
                      std::stop_token stop) {
    auto& e = *engine;
    // Asks for the supervisor at each call, since there may be none. Without one the service
    // counts as not running.
    const auto running = [&] { return supervisor_of(e) && supervisor_of(e)->service_is_running(service.id); };
    if (running()) return {};
    // A refusal comes back at once. Otherwise the start goes on by itself and the handle gives its
    // result later.
    auto started = services::start_service(engine, service.id);
    if (!started) return failed(started.error().text());
    // The start may have settled the port: go on with the service as the settings hold it now.
    auto fresh = services::find_service(e, service.id);
    if (!fresh) return failed(fresh.error().text());
    // service is the caller's own object, so database builds its connection target from these
    // fresh settings.
    service = std::move(*fresh);
    // Optional, so that the handle can be given away once. Empty means the start's result has been
    // asked for, and from then on the process's status is what counts.
    std::optional<TaskHandle<Status>> start(std::move(*started));
    const auto log_source = "service:" + service.id;
    const auto limit = workspaces_of(e)->service_wait;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Nothing ever notifies this condition. It serves as a sleep that the stop token can cut
    // short, which a plain sleep couldn't.
    std::mutex lock;
    std::condition_variable_any never;
    // Each pass looks at the start's own result, then at the process's status, then at the time
    // limit, and then rests for up to half a second.
    while (!running()) {
        // A start that failed before the supervisor ran anything says why in its own result.
        if (start && start->finished()) {
            // The join owns the handle, so a runtime that stopped meanwhile leaves nothing dangling.
            auto join = [handle = std::move(*start)]() mutable -> asio::awaitable<Status> { co_return co_await handle.join(); };
            start.reset();
            auto ended = asio::co_spawn(supervisor_of(e)->executor(), std::move(join), asio::use_future);
            // The task has finished, so the join should come quickly. If it isn't ready in ten
            // seconds the loop goes on without it and relies on the status and the deadline.
            if (ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
                if (auto outcome = ended.get(); !outcome)
                    return failed(backups::service_start_error(service, outcome.error().message()));
            }
        }
        // Held back until the start's result has been asked for, so a failed start is explained by
        // its own error first.
        if (!start && supervisor_of(e)) {
            const auto status = supervisor_of(e)->process_status(log_source);
            if (status.kind == supervisor::ProcessStatus::Kind::failed)
                return failed(backups::service_start_error(service, status.message));
        }
        // Checked after the failures, so a service that failed just before the deadline is
        // reported with its cause and not as too slow. The message counts whole seconds: a limit
        // of 1500 ms reads as 1.
        if (std::chrono::steady_clock::now() >= deadline) {
            return failed(fmt::format("{} didn't start within {} seconds. Its log is in Logs ({}).", label,
                                      std::chrono::duration_cast<std::chrono::seconds>(limit).count(), log_source));
        }
        std::unique_lock hold(lock);
        // The predicate is always false, so the wait ends by time or by a stop. Its result is
        // thrown away by the comma, and only the token decides whether to leave.
        if (never.wait_for(hold, stop, std::chrono::milliseconds(500), [] { return false; }), stop.stop_requested())
            return stopped();
    }
    return {};
}

// One wording for both places that report a taken name: the entry among the service's jobs and the
// failure of the add.
std::string database_exists_error(const std::string& label, const std::string& database) {
    return fmt::format("{} already has a database called {}. Quenlo won't take it over, since removing the branch "
                       "workspace would drop it. Drop or rename it, then try again.",
                       label, database);
}

// Step 2: nothing for a shared database, a new or copied one on the service for a server, a new or
// copied file for SQLite. It takes the shared pointer because starting a stopped service needs
// one.
Step database(const std::shared_ptr<engine::Engine>& owner, AddPlan& plan, AddUndo& undo, std::stop_token stop) {
    auto& engine = *owner;
    const auto& name = plan.entry.name;
    if (plan.entry.database == config::DatabaseMode::shared) {
        set_job_step(engine, name, 2, "skipped");
        return {};
    }
    begin_job_step(engine, name, 2);
    // start_workspace_add sets service and database_name together, and only for a server database
    // that isn't shared.
    if (plan.database.kind == SiteDatabaseKind::server && plan.entry.service && plan.entry.database_name) {
        auto service = services::find_service(engine, *plan.entry.service);
        if (!service) return failed(service.error().text());
        const auto label = services::service_title(*service);
        // Only decides whether the log mentions a start. wait_for_service checks again for itself
        // and returns at once for a running service.
        if (!(supervisor_of(engine) && supervisor_of(engine)->service_is_running(service->id)))
            append_job_log(engine, name, "Starting " + label);
        if (auto running = wait_for_service(owner, *service, label, stop); !running) return running;
        if (stop.stop_requested()) return stopped();
        // Built after the wait, since the start may have changed the port that service holds.
        const auto target = backups::service_target(engine, *service);
        const auto& made_name = *plan.entry.database_name;
        const bool copying = plan.entry.database == config::DatabaseMode::copy;
        // A copy is a job of the service's like its backups and restores: one at a time.
        if (copying && backups_of(engine)) {
            {
                // The look and the insert happen under one lock, so two jobs can't both find the
                // service free. A finished entry, done or failed, doesn't block and is replaced.
                std::lock_guard hold(backups_of(engine)->jobs_lock);
                auto& jobs = backups_of(engine)->jobs;
                if (auto running = jobs.find(service->id); running != jobs.end() && running->second.state == "running") {
                    // Returned before made_database is set, so the undo doesn't go near any
                    // database of that name.
                    return failed(fmt::format("A backup or restore of {} is running, so {} can't be copied yet. Try again "
                                              "when it's done.",
                                              label, plan.database.database));
                }
                backups::BackupJob job;
                job.service = service->id;
                job.kind = "copy";
                job.title = "Copying " + plan.database.database;
                job.steps.push_back({fmt::format("Copying {} into {}", plan.database.database, made_name), "running", std::nullopt});
                job.started_at_ms = static_cast<std::uint64_t>(now_ms());
                jobs.insert_or_assign(service->id, std::move(job));
            }
            // Sent after the block has let go of jobs_lock, so the lock isn't held while the
            // change is announced.
            engine::emit_state_changed(engine);
        }
        // Set before the attempt, because a copy that breaks off halfway may leave a database
        // behind that the undo has to drop.
        undo.made_database = true;
        // Three outcomes: true means made, false means the name was already there, and an error
        // means it couldn't be made.
        backups::BackupResult<bool> made = false;
        auto make = [&] {
            if (plan.entry.database == config::DatabaseMode::copy) {
                const auto scratch = engine::scratch_workspace_folder(data_dir_of(engine), name);
                // The user's stop ends a dump or restore that would otherwise run for hours.
                backups::RunLimits limits;
                // Carries the stop over to the flag that copy_database takes. The callback lives
                // as long as the copy and, if the stop came earlier, sets the flag as soon as it
                // is registered.
                limits.cancel = std::make_shared<std::atomic<bool>>(false);
                const std::stop_callback cancel_copy(stop, [cancel = limits.cancel] { cancel->store(true); });
                auto copied = backups::copy_database(target, plan.database.database, made_name, scratch, limits);
                if (copied) made = true;
                else made = std::unexpected(copied.error());
            } else {
                made = backups::create_service_database(target, made_name);
            }
        };
        // A copy that threw still ends its entry among the service's jobs, or the service stays busy.
        std::optional<std::string> thrown;
        // The throw is kept as text so that the bookkeeping below still runs. made becomes an
        // error too, which marks the service's job as failed.
        try {
            in_phase(engine, "Making the database", make);
        } catch (const PhaseStopped& stopped) {
            thrown = stopped.text;
            made = std::unexpected(backups::BackupError::step("Making the database", stopped.text));
        }
        if (backups_of(engine)) {
            {
                // Done whatever the result, since even a failed attempt may have changed which
                // databases the service has.
                std::lock_guard hold(backups_of(engine)->listed_lock);
                backups_of(engine)->listed.erase(service->id);
            }
            if (copying) {
                std::lock_guard hold(backups_of(engine)->jobs_lock);
                // Looked up anew, because the lock was free during the copy and an iterator from
                // before might no longer be valid.
                if (auto job = backups_of(engine)->jobs.find(service->id);
                    job != backups_of(engine)->jobs.end()) {
                    // A taken name is a result without an error, yet the copy didn't happen, so it
                    // counts as failed as well.
                    const bool ok = made && *made;
                    job->second.state = ok ? "done" : "failed";
                    for (auto& step : job->second.steps) step.state = ok ? "done" : "failed";
                    if (!made) job->second.error = made.error().text();
                    else if (!*made) job->second.error = database_exists_error(label, made_name);
                }
            }
            if (copying) engine::emit_state_changed(engine);
        }
        // Comes before the check for a taken name: after a throw nothing says the name was someone
        // else's, so made_database stays set and the undo looks at it.
        if (thrown) return failed(*thrown);
        // A database of that name made since the request was checked is someone's: the undo must
        // leave it, however the service said so.
        const bool taken = made ? !*made : made.error().kind == backups::BackupError::Kind::already_exists;
        // For example, the name was free when the request was checked and someone made that
        // database during the checkout. Clearing the flag is what keeps the undo from dropping it.
        if (taken) {
            undo.made_database = false;
            return failed(database_exists_error(label, made_name));
        }
        // A cancelled copy comes back as an error, so the stop is asked about before the error is
        // worded. made_database stays true and the undo drops what the copy left.
        if (!made) {
            if (stop.stop_requested()) return stopped();
            // Completes the sentence: "Couldn't create NEW" for an empty database, "Couldn't copy
            // OLD into NEW" for a copy.
            const auto action = plan.entry.database == config::DatabaseMode::empty
                                    ? std::string("create")
                                    : fmt::format("copy {} into", plan.database.database);
            return failed(fmt::format("Couldn't {} {}: {} Check that {} is running, then try again.", action, made_name,
                                      as_sentence(made.error().text()), label));
        }
        plan.entry.created_database = true;
        set_job_step(engine, name, 2, "done", made_name);
        // The database is complete here, but a stop still ends the job, and the undo drops it
        // through made_database.
        if (stop.stop_requested()) return stopped();
        return {};
    }
    // What remains is a SQLite file or a database this step can't make. The latter is shown as
    // skipped, not as failed.
    if (plan.database.kind != SiteDatabaseKind::sqlite_file) {
        set_job_step(engine, name, 2, "skipped");
        return {};
    }
    // The path comes from the values worked out for the request, so the file made here is the one
    // the workspace's variables name.
    auto target = plan.values.find("DB_DATABASE");
    if (target == plan.values.end()) return failed("Quenlo lost track of the database file. Try again.");
    const fs::path file(target->second);
    auto made = in_phase(engine, "Making the database", [&]() -> std::expected<void, std::string> {
        if (plan.entry.database != config::DatabaseMode::copy) return make_empty_sqlite(plan.entry.folder, file);
        auto copied = copy_workspace_sqlite(plan.database.file, plan.entry.folder, file);
        if (!copied) return std::unexpected(copied.error());
        return {};
    });
    if (!made) return failed(made.error());
    set_job_step(engine, name, 2, "done", file.string());
    if (stop.stop_requested()) return stopped();
    return {};
}

// The parent's settings for the workspace's site: no aliases, nothing started by itself, and
// the parent's address in its variables turned into the workspace's.
config::SiteSettings workspace_site_settings(const AddPlan& plan) {
    auto settings = plan.settings;
    settings.aliases.clear();
    // The workspace is served from the start, even if its parent is stopped at the moment.
    settings.stopped = false;
    for (auto& process : settings.processes) {
        process.keep_running = false;
        process.start_on_visit = false;
    }
    // The parent's .env first, then its site settings over it: where both have a key, the value
    // from the settings is the one rewritten.
    auto candidates = plan.parent_env;
    for (const auto& [key, value] : plan.settings.env) candidates[key] = value;
    const auto& domain = plan.parent.domain;
    // The settings file holds these in the clear: a value the .env check refuses, a secret among
    // them, stays out before and after the rewrite.
    for (const auto& [key, value] : candidates) {
        if (check_env_value(key, value, false)) continue;
        auto out = replace_whole_word(value, domain, plan.address);
        if (out && !check_env_value(key, *out, false)) settings.env[key] = *out;
    }
    // Last, so the workspace's own database values win over a parent value with the same key.
    for (const auto& [key, value] : plan.values) settings.env[key] = value;
    return settings;
}

// Whether the workspace's .env, where it wasn't rewritten, still reaches the parent's database: a
// relative SQLite path reaches the workspace's own copy.
bool env_names_parent_database(const AddPlan& plan) {
    // With a shared database, using the parent's is what was asked for, so there is nothing to
    // point out.
    if (plan.entry.database == config::DatabaseMode::shared) return false;
    if (plan.database.kind == SiteDatabaseKind::sqlite_file) {
        const auto found = plan.parent_env.find("DB_DATABASE");
        // /srv/shop/db.sqlite leads to the parent's file from any folder, while database/db.sqlite
        // is found below the workspace. Without the variable the answer is false.
        return found != plan.parent_env.end() && fs::path(trim(found->second)).is_absolute();
    }
    return plan.database.kind == SiteDatabaseKind::server;
}

// Step 3: writes the .env, checks the name again, saves the entry, then copies trust and asks for
// a certificate. Saving is what makes the site exist. A refusal of trust or of the certificate
// after that is only logged, as the workspace can do without them.
Step set_up(engine::Engine& engine, AddPlan& plan, std::stop_token stop) {
    const auto& name = plan.entry.name;
    begin_job_step(engine, name, 3);
    if (stop.stop_requested()) return stopped();
    const auto site_folder = workspace_site_folder(plan.entry);
    // Both sets go into the .env, but only plan.values reaches the site settings. A private value
    // wins over a plain one with the same key.
    auto changes = plan.values;
    for (const auto& [key, value] : plan.private_values) changes[key] = value;
    // Only a server database has a name other values may carry; a SQLite file's is its path.
    const bool server = plan.database.kind == SiteDatabaseKind::server;
    // The old and new database names are passed along for a server, so other variables that carry
    // the name can follow. Two empty strings tell the writer there is none.
    auto env = in_phase(engine, "Writing the branch workspace's .env", [&] {
        return write_workspace_env(changes::git_tool(plan.git), plan.entry.folder, site_folder, plan.entry.database, changes,
                                   server ? plan.database.database : std::string(),
                                   server ? plan.entry.database_name.value_or(std::string()) : std::string());
    });
    // An unwritten .env is bearable while the site settings carry the same values. Private values
    // are in no other place, so without the file the workspace would go on using its parent's
    // database.
    if (!plan.private_values.empty() && !env.written) {
        const auto& key = plan.private_values.begin()->first;
        return failed(fmt::format("Quenlo couldn't point the branch workspace's .env at its own database: {}. {} has a user "
                                  "name in it, which Quenlo doesn't keep in its settings, so only that .env can change it. "
                                  "Choose Shared, or take the user name out of {}.",
                                  env.reason.value_or("it has none"), key, key));
    }
    // The request checked this too, but the earlier steps may have taken long enough for another
    // site to take the name.
    if (auto free = sites::check_workspace_site_name(engine, name, std::nullopt, "branch name"); !free)
        return failed(free.error().text());
    // The entry is complete by now, with the admin name and whether a database was made, so what
    // is saved suffices for a later removal.
    if (auto saved = save_workspace_entry(engine, plan.entry, workspace_site_settings(plan)); !saved)
        return failed(saved.error().text());
    // Trust goes from the repository to the workspace folder. When the site sits below the
    // repository's top, say in apps/shop, the parent's folder and its counterpart in the workspace
    // make a second pair.
    std::vector<std::pair<fs::path, fs::path>> pairs{{plan.entry.repo, plan.entry.folder}};
    if (!plan.entry.prefix.empty()) pairs.emplace_back(plan.parent.folder, site_folder);
    in_phase(engine, "Trusting the branch workspace", [&] {
        for (const auto& [from, to] : pairs) {
            // An error and a true result each get a line in the log. A false one means nothing was
            // copied and is passed over.
            auto copied = site_processes::copy_folder_trust_and_refresh(engine, from, to);
            if (!copied) append_job_log(engine, name, fmt::format("Couldn't trust {}: {}", to.string(), copied.error().text()));
            else if (*copied) append_job_log(engine, name, fmt::format("Trusted {}, as its site is.", to.string()));
        }
    });
    // The site is looked up again as saved, so the certificate depends on the settings now in
    // force. Failing to get one doesn't fail the add.
    if (auto site = sites::site_by_name(engine, name); site && site->settings->secure && ca_of(engine)) {
        if (auto issued = ca::issue_site_certificate(*ca_of(engine), plan.address); !issued)
            append_job_log(engine, name, fmt::format("Couldn't make {}'s certificate yet: {}", plan.address, issued.error().text()));
    }
    if (env.reason) {
        append_job_log(engine, name,
                       fmt::format("Quenlo left the branch workspace's .env as it was: {}. Commands you run outside Quenlo read it.",
                                   *env.reason));
    }
    std::string meta;
    // written alone isn't enough: a reason means the file was left as it was, and then the text
    // must say what commands run by hand will reach.
    if (env.written && !env.reason) {
        meta = "Its .env names its own database and address.";
    } else if (env_names_parent_database(plan)) {
        meta = fmt::format("Commands you run outside Quenlo read .env and use {}'s database.", plan.parent.name);
    } else {
        meta = fmt::format("Commands you run outside Quenlo read .env and use {}'s address.", plan.parent.name);
    }
    set_job_step(engine, name, 3, "done", meta);
    return {};
}

// The order matters: checkout makes the folder the others fill, and set_up saves the site last,
// when files and database are in place. The first step that fails or is stopped ends the run, and
// its reason goes up unchanged.
Step run_add_job(const std::shared_ptr<engine::Engine>& engine, AddPlan& plan, AddUndo& undo, std::stop_token stop) {
    if (auto done = checkout(*engine, plan, undo, stop); !done) return done;
    if (auto done = seed(*engine, plan, stop); !done) return done;
    if (auto done = database(engine, plan, undo, stop); !done) return done;
    return set_up(*engine, plan, stop);
}

// Takes back what AddUndo records: the saved entry, the database, the worktree, then the branch. A
// part that can't be undone is logged and kept, and the next one is still tried. The saved entry
// is forgotten only if its folder is this plan's, so another workspace that took the name
// meanwhile stays.
void undo_workspace_add(engine::Engine& engine, const AddPlan& plan, const AddUndo& undo) {
    const auto& name = plan.entry.name;
    const fs::path folder(plan.entry.folder), repo(plan.entry.repo);
    const auto tool = changes::git_tool(plan.git);
    // What the job saved goes first, so no site serves a folder on its way to the trash.
    if (auto saved = find_workspace_entry(engine, name); saved && saved->folder == plan.entry.folder)
        (void)forget_workspace_entry(engine, name);
    if (undo.made_database && plan.entry.service && plan.entry.database_name) {
        const auto& database = *plan.entry.database_name;
        auto service = services::find_service(engine, *plan.entry.service);
        std::expected<void, std::string> own;
        try {
            // Asks once more whether the database is really the workspace's own, also looking for
            // another site whose .env names it. If the files can't be read, the database is kept.
            own = in_phase(engine, "Reading the sites' .env files",
                           [&] { return check_own_database(name, database, true, other_site_naming(engine, database, name)); });
        } catch (const PhaseStopped& stopped) {
            own = std::unexpected(stopped.text);
        }
        // The add's own copy was already marked done or failed by the database step, so a running
        // entry here is some other job of the service.
        bool busy = false;
        if (service && backups_of(engine)) {
            std::lock_guard hold(backups_of(engine)->jobs_lock);
            auto job = backups_of(engine)->jobs.find(service->id);
            busy = job != backups_of(engine)->jobs.end() && job->second.state == "running";
        }
        // The reasons to keep the database, in order. The missing service has to be ruled out
        // before the next test reads its id.
        if (!own) {
            append_job_log(engine, name, "Kept the new database: " + as_sentence(own.error()));
        } else if (!service) {
            append_job_log(engine, name, "Kept the new database: " + service.error().text());
        } else if (busy ||
                   !(supervisor_of(engine) && supervisor_of(engine)->service_is_running(service->id))) {
            append_job_log(engine, name,
                           fmt::format("Kept the new database: {} isn't running, or is backing up or restoring. Drop {} with "
                                       "wyvel db drop {} once it's free.",
                                       services::service_title(*service), database, database));
        } else {
            const auto target = backups::service_target(engine, *service);
            // Dropped under the name the service gives it; one the service no longer has is already gone.
            std::expected<std::optional<std::string>, std::string> dropped;
            try {
                // Leaves a name for a database that was dropped, no name for one already gone, and
                // an error for one that is still there. Only the first and the last are logged.
                in_phase(engine, "Dropping the database", [&] {
                    auto exact = backups::resolve_existing_database(target, database);
                    if (!exact && exact.error().kind == backups::BackupError::Kind::no_such_database) {
                        dropped = std::nullopt;
                    } else if (!exact) {
                        dropped = std::unexpected(exact.error().text());
                    } else if (auto gone = backups::drop_service_database(target, *exact); !gone) {
                        dropped = std::unexpected(gone.error().text());
                    } else {
                        dropped = *exact;
                    }
                });
            } catch (const PhaseStopped& stopped) {
                dropped = std::unexpected(stopped.text);
            }
            if (!dropped) append_job_log(engine, name, "Kept the new database: " + dropped.error());
            else if (*dropped) append_job_log(engine, name, fmt::format("Dropped {}, which held only the copy.", **dropped));
        }
    }
    // A source nobody asks to stop. The job's own token may already be stopped, and Git commands
    // run with it would end before they undid anything. Hooks are off here too, whatever the plan
    // says.
    std::stop_source never;
    auto context = job_write_context(engine, name, plan.parent.name, plan.git, true, never.get_token());
    if (undo.made_worktree && (!plan.entry.admin_name || anything_at(folder))) {
        // The first reason not to go on. While it is empty the sequence continues: check the
        // folder, move it, prune.
        std::optional<std::string> refused;
        if (!plan.entry.admin_name) refused = "Quenlo doesn't know which worktree Git made.";
        try {
            if (!refused) {
                // Confirms that the folder is still the worktree this entry describes before
                // anything is moved, since the user may have changed it meanwhile.
                auto checked = in_phase(engine, "Checking the folder",
                                        [&] { return check_workspace_folder_now(engine, plan.git, plan.entry); });
                if (!checked) refused = as_sentence(checked.error());
                else if (auto moved = in_phase(engine, "Moving the folder", [&] { return platform::move_to_recycle_bin(folder); })) {
                    // The reason from the move is wrapped as a trash error, so the log words it
                    // like other errors about changes.
                    auto trash = changes::ChangesError::of(changes::ChangesErrorKind::trash, folder.string());
                    trash.reason = std::move(*moved);
                    refused = changes::changes_error_text(trash);
                }
            }
        } catch (const PhaseStopped& stopped) {
            refused = stopped.text;
        }
        if (!refused) {
            // Git still lists the worktree until the prune runs, so a failed prune is said too.
            GitWriteHold hold(engine, never.get_token());
            if (auto pruned = changes::run_git_write(context, repo, {"worktree", "prune"}); !pruned)
                refused = changes::changes_error_text(pruned.error());
        }
        if (refused) {
            append_job_log(engine, name,
                           fmt::format("Left {} where it is: {} Remove it and run git worktree prune in the repository.",
                                       folder.string(), as_sentence(*refused)));
        } else {
            append_job_log(engine, name, fmt::format("Moved {} to the Trash.", folder.string()));
        }
        // fs::remove takes only an empty folder, so one that holds another workspace by now stays.
        // The error is ignored on purpose.
        if (!refused && undo.made_workspaces_folder) {
            std::error_code ec;
            fs::remove(folder.parent_path(), ec);
        }
    }
    // Comes after the worktree, since Git won't delete a branch that is still checked out in one.
    // It needs a branch this add made that still points to the same commit.
    if (undo.created_branch_commit) {
        GitWriteHold hold(engine, never.get_token());
        std::optional<std::string> now;
        try {
            now = in_phase(engine, "Reading the branch", [&] { return branch_commit(tool, repo, plan.entry.branch); });
        } catch (const PhaseStopped& stopped) {
            append_job_log(engine, name, fmt::format("Kept the branch {}: {}", plan.entry.branch, as_sentence(stopped.text)));
            return;
        }
        // Someone has deleted the branch already, so there is nothing left to do or to say.
        if (!now) return;
        // If the add made the branch at commit A and it now points to B, someone has worked on it,
        // and deleting it could lose those commits.
        if (*now != *undo.created_branch_commit) {
            append_job_log(engine, name, fmt::format("Kept the branch {}: it moved since the add made it.", plan.entry.branch));
            return;
        }
        // The small -d leaves the last word to Git, which refuses to delete a branch that isn't
        // fully merged. Such a refusal ends up in the log and the branch stays.
        auto deleted = changes::run_git_write(context, repo, {"branch", "-d", "--quiet", "--end-of-options", plan.entry.branch});
        if (deleted) append_job_log(engine, name, fmt::format("Deleted the branch {}.", plan.entry.branch));
        else
            append_job_log(engine, name, fmt::format("Kept the branch {}: {}", plan.entry.branch,
                                                     changes::changes_error_text(deleted.error())));
    }
}

// Runs the whole job away from the caller and settles its end. It holds the engine and the plan by
// itself, since the request that started it has long been answered.
asio::awaitable<void> add_job_task(std::shared_ptr<engine::Engine> engine, AddPlan plan, std::stop_token stop) {
    // Copied before the plan moves into the work, because the code after the wait needs it.
    const auto name = plan.entry.name;
    auto work = [engine, plan = std::move(plan), stop]() mutable {
        AddUndo undo;
        Step done;
        // Whatever throws, the add is undone: what it made must not stay behind half made.
        try {
            // Returned failures and both catches end in done, so one path below handles the undo
            // however the job went wrong.
            done = run_add_job(engine, plan, undo, stop);
        } catch (const PhaseStopped& stopped) {
            done = failed(stopped.text);
        } catch (const std::exception& e) {
            done = failed(fmt::format("Git failed: Adding the branch workspace stopped: {}", e.what()));
        }
        if (done) {
            append_job_log(*engine, plan.entry.name, "Branch workspace ready at " + plan.address);
            mark_job_done(*engine, plan.entry.name);
            log::info(log_target, "branch workspace added", {{"workspace", plan.entry.name}});
            return;
        }
        // Once a stop was asked for, whatever error it caused along the way is reported as the
        // stop and not as a fault.
        const auto text = done.error().stopped || stop.stop_requested() ? std::string("Stopped. Quenlo undid what the add had made.")
                                                                        : done.error().text;
        // The reason comes first in the log, then what the undo took back or left.
        fail_running_step(*engine, plan.entry.name);
        append_job_log(*engine, plan.entry.name, text);
        undo_workspace_add(*engine, plan, undo);
        // Marked only after the undo has ended, so the job isn't shown as over while folders and
        // branches are still being taken back.
        mark_job_failed(*engine, plan.entry.name, text, true);
    };
    auto ran = co_await run_blocking(std::move(work));
    // For work that didn't come to its own end: it may not have marked the job, which would
    // otherwise go on looking as if it ran.
    if (!ran) mark_job_failed(*engine, name, "Adding the branch workspace stopped: " + ran.error().message());
    engine::emit_state_changed(*engine);
}

} // namespace

// Checks the request from cheap to costly, filling the plan on the way, and registers the job only
// when every check has passed. The view it returns describes the workspace to come, since the
// checkout runs later in add_job_task.
Outcome<api::WorkspaceView> start_workspace_add(std::shared_ptr<engine::Engine> engine, const std::string& site_name,
                                                api::AddWorkspace request, boost::asio::any_io_executor executor) {
    auto site = sites::site_by_name(*engine, site_name);
    if (!site) return refuse(std::move(site.error()));
    if (site->origin == sites::SiteOrigin::Service) {
        return invalid(fmt::format(
            "{} is Quenlo's address for a service, so it has no folder to make a branch workspace from.", site_name));
    }
    if (site->origin == sites::SiteOrigin::Workspace)
        return invalid("Branch workspaces are made from a site, not from another branch workspace.");
    // A proxy_to of 0 counts as none: 0 passes, 3000 is refused.
    if (site->kind.variant == sites::KindVariant::Command || site->kind.variant == sites::KindVariant::Port ||
        (site->settings->proxy_to && *site->settings->proxy_to != 0))
        return invalid("Branch workspaces are for sites Quenlo serves from their folder.");
    auto git = changes::git_program(*engine);
    if (!git) return refuse(changes::ChangesError::of(K::no_git));
    // Gives the repository's top and the site's place below it, since a site can be a subfolder of
    // its repository.
    auto repo = changes::run_git_in_folder(*git, site->folder);
    if (!repo) {
        if (repo.error().kind == K::no_repo)
            return invalid(fmt::format("{} isn't in a Git repository. Set up Git in Changes first.", site_name));
        return refuse(std::move(repo.error()));
    }
    const auto branch = trim(request.branch);
    // One call both checks the name and finds out whether the branch exists, comes from a remote
    // or would be fresh.
    auto source = check_branch_name(repo->tool, repo->top_level, branch);
    if (!source) return ws_error(source.error());
    // Git won't check out one branch in two worktrees. Asking now lets the message name the other
    // folder.
    if (auto there = branch_checked_out_in(repo->tool, repo->top_level, branch)) {
        return invalid(fmt::format("{} is checked out in {}. Use another branch, or remove that checkout first.", branch,
                                   there->string()));
    }
    // A base of nothing but blanks trims to an empty string and is treated like no base at all.
    std::string base = request.base ? trim(*request.base) : std::string();
    if (!base.empty()) {
        auto checked = check_branch_name(repo->tool, repo->top_level, base);
        if (!checked) return ws_error(checked.error());
        // A valid name isn't enough for a base: the new branch starts from a local branch, so one
        // that is only on a remote is refused.
        if (checked->kind != BranchSourceKind::existing) {
            return ws_error(fmt::format("There's no local branch called {} to start from. Choose a branch the repository has.",
                                        project::escape_for_message(base)));
        }
    } else {
        // Read in the site's own folder, as other worktrees of the repository can be on other
        // branches. A detached HEAD has no branch to offer.
        auto current = current_branch_of(repo->tool, site->folder);
        if (!current) return invalid(fmt::format("{} isn't on a branch. Check one out first.", site_name));
        // A repository without commits does have a current branch, but it points to nothing, so no
        // branch could start from it.
        if (!branch_commit(repo->tool, repo->top_level, *current))
            return invalid(fmt::format("{} has no commits on {} yet. Commit once, then try again.", site_name, *current));
        base = *current;
    }
    auto name = workspace_site_name(site_name, branch);
    if (!name) return ws_error(name.error());
    // Settled early so a clash doesn't cost a whole checkout. set_up asks again before it saves.
    if (auto free = sites::check_workspace_site_name(*engine, *name, std::nullopt, "branch name"); !free)
        return refuse(std::move(free.error()));
    auto folder = workspace_folder_for_branch(repo->top_level, branch);
    if (!folder) return ws_error(folder.error());
    if (anything_at(*folder)) {
        return invalid(fmt::format(
            "{} already exists. Remove that folder and run git worktree prune in the repository, then try again.",
            folder->string()));
    }
    // Adding a worktree runs its checkout hooks: only a trusted repository runs them.
    auto hooks = changes::write_hook_decision(*engine, *git, site->folder, {"post-checkout", "reference-transaction"},
                                              changes::HookChoiceKind::ask);
    if (!hooks) return refuse(std::move(hooks.error()));
    AddPlan plan;
    // Every decision other than run_with_hooks turns the hooks off, the unanswered question
    // included.
    plan.hooks_off = hooks->decision != changes::HookDecision::run_with_hooks;
    // Two cases: Git settings that need an answer refuse the request and send the question along,
    // while mere hooks don't stop the add. They are skipped and the log says so.
    if (hooks->decision == changes::HookDecision::ask_trust) {
        if (hooks->ask && !hooks->ask->settings.empty()) {
            auto error = changes::ChangesError::of(K::needs_trust, repo->top_level.string());
            error.ask = std::make_shared<changes::TrustAsk>(*hooks->ask);
            return refuse(std::move(error));
        }
        if (!hooks->hooks.empty()) {
            plan.hooks_note = fmt::format(
                "Hooks skipped: {}'s repository isn't trusted. Trust it in Branch workspaces to run them next time.", site_name);
        }
    }
    plan.parent_env = read_env_pairs(site->folder);
    plan.database = read_site_database(*engine, site->folder, plan.parent_env);
    // Which modes are possible depends on the parent's database, so the request's choice is tested
    // against it before the job is planned.
    const auto modes = allowed_database_modes(plan.database);
    if (std::find(modes.begin(), modes.end(), request.database) == modes.end()) {
        // A database that can only be shared brings its own reason. The other sentence covers a
        // SQLite file outside the site's folder.
        const auto reason = plan.database.kind == SiteDatabaseKind::share_only
                                ? plan.database.reason
                                : std::string("Quenlo can only make an empty database for a SQLite file outside the site's folder.");
        return invalid(reason + " Choose Shared.");
    }
    const auto database_name = database_name_from_site(*name);
    plan.entry.name = *name;
    plan.entry.parent = site_name;
    plan.entry.branch = branch;
    plan.entry.base = base;
    plan.entry.repo = repo->top_level.string();
    plan.entry.folder = folder->string();
    plan.entry.prefix = repo->prefix;
    plan.entry.database = request.database;
    // Kept with the entry, so it is known later whether the branch came into being with the
    // workspace.
    plan.entry.created_branch = source->kind != BranchSourceKind::existing;
    if (request.database != config::DatabaseMode::shared && plan.database.kind == SiteDatabaseKind::server) {
        auto service = services::find_service(*engine, plan.database.service);
        if (!service) return refuse(std::move(service.error()));
        // A stopped service is asked when the job starts it.
        if (supervisor_of(*engine) && supervisor_of(*engine)->service_is_running(service->id)) {
            const auto target = backups::service_target(*engine, *service);
            auto listed = backups::list_service_databases(target);
            if (!listed) return invalid(listed.error().text());
            // Names are compared by the rules of the service's engine. A comparison that fails
            // refuses just like a match, because the name can't be shown to be free.
            auto there = backups::match_database_name(target.engine, *listed, database_name);
            if (!there || *there) {
                return invalid(fmt::format("{} already has a database called {}. Quenlo won't take it over, since removing "
                                           "the branch workspace would drop it. Drop or rename it, then try again.",
                                           services::service_title(*service), database_name));
            }
        }
        // Set for a stopped service too. The database step and the undo touch a server only when
        // both fields are there.
        plan.entry.database_name = database_name;
        plan.entry.service = service->id;
    }
    auto values = workspace_env_values(plan.database, request.database, workspace_site_folder(plan.entry), database_name);
    if (!values) return ws_error(values.error());
    plan.values = std::move(*values);
    // Worked out apart from the others because these must not reach the site settings, which hold
    // their values in the clear.
    auto private_values = workspace_private_env_values(plan.database, request.database, database_name);
    if (!private_values) return ws_error(private_values.error());
    plan.private_values = std::move(*private_values);
    // One snapshot for the parent's settings, the address and the view, so a change made meanwhile
    // can't mix two states.
    const auto config = engine::config_snapshot(*engine);
    if (auto own = config.sites.find(site_name); own != config.sites.end()) plan.settings = own->second;
    // A workspace named x under the top-level domain test gets x.test.
    plan.address = *name + "." + config.tld;
    plan.git = *git;
    plan.source = *source;
    plan.parent = *site;
    if (!workspaces_of(*engine)) return refuse(EngineError::other("Quenlo isn't ready to start jobs yet"));
    // Made while the plan is still whole, since the plan moves into the job below.
    auto view = workspace_view(plan.entry, config, std::nullopt);
    // The title of step 2, which is listed for a shared database as well and then shown as
    // skipped.
    const auto third = request.database == config::DatabaseMode::empty  ? std::string("Create an empty database")
                       : request.database == config::DatabaseMode::copy ? std::string("Copy the database")
                                                                        : fmt::format("Database shared with {}", site_name);
    // The steps refer to this list by position: 0 checkout, 1 seed, 2 database, 3 set_up. A change
    // of order here needs the same change in their numbers.
    auto job = new_job(*name, site_name, "add",
                       {fmt::format("Check out {}", branch), "Copy files Git ignores", third, fmt::format("Set up {}", plan.address)});
    // The last point where the request can be refused. On success it hands back the token through
    // which a stop reaches the steps.
    auto stop = start_workspace_job(*engine, std::move(job));
    if (!stop) return refuse(std::move(stop.error()));
    log::info(log_target, "branch workspace add started", {{"workspace", *name}});
    // Handed to the workspaces' own tasks, so this function returns without waiting for the job.
    workspaces_of(*engine)->tasks.spawn(executor, add_job_task(engine, std::move(plan), *stop));
    return view;
}

} // namespace wyvel::workspaces
