// Removing a branch workspace: the request's checks and the preview of what goes, then the job
// that stops its site, moves its folder to the trash, backs up and drops its own database, lets
// Git forget the worktree and forgets the entry. Each destructive step is saved as done before
// the next begins, so a removal asked again goes on where the last one stopped.
#include "core/workspaces/workspace_ops.hpp"

#include "core/backups/backups.hpp"
#include "core/backups/backups_of.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/changes/trust.hpp"
#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/trash.hpp"
#include "core/project/trust_state.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_state.hpp"
#include "core/site_processes/unlink_site.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/workspaces/hand_overs.hpp"
#include "core/workspaces/job_support.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/naming.hpp"
#include "core/workspaces/workspace_database.hpp"
#include "core/workspaces/workspace_git.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

namespace wyvel::workspaces {
namespace {

using engine::EngineError;
constexpr const char* log_target = "wyvel_core::workspaces";


// What step 2 will do, settled before the job starts. Only drop touches a database; the other
// three end the step with a status and, for service_gone, a note.
enum class DatabasePlanKind { nothing, already_dropped, service_gone, drop };
struct DatabasePlan {
    DatabasePlanKind kind = DatabasePlanKind::nothing;
    std::string service, database, note;
};

// What the job works from. The workspace is the job's own copy of the entry, and mark keeps its
// removal flags in step with the saved ones.
struct RemovalPlan {
    config::Workspace workspace;
    DatabasePlan database;
    fs::path git;
};

// For checks made before the job exists, which is why it can promise that nothing was changed. The
// reason goes through as_sentence, so callers may pass it with or without a full stop.
EngineError refusal(const std::string& name, const std::string& reason, const std::string& remedy) {
    return workspace_error(
        fmt::format("Quenlo didn't remove {}: {} Nothing was changed. {}", name, as_sentence(reason), remedy));
}

std::string r1() { return "Fix its entry in config.toml, then remove it again."; }
std::string r2(const std::string& name) {
    return fmt::format("Fix that, or move the folder to the Trash yourself, then remove {} again.", name);
}
std::string r3(const std::string& name) { return fmt::format("Fix that, then remove {} again.", name); }

// Passes when the name is served, comes from a workspace entry and points at this workspace's
// folder. A match on the name alone isn't enough, because another site could have taken it. The
// error has no full stop: recheck_site adds its own and refusal makes a sentence of it.
std::expected<sites::Site, std::string> check_workspace_site(const engine::Engine& engine,
                                                             const config::Workspace& workspace) {
    auto site = sites::site_by_name(engine, workspace.name);
    if (!site) {
        return std::unexpected(fmt::format("{} isn't served as a site, so Quenlo can't tell what is the branch workspace's",
                                           workspace.name));
    }
    // Normalising compares the paths as text, so a/./b equals a/b without reading the disk.
    if (site->origin == sites::SiteOrigin::Workspace &&
        site->folder.lexically_normal() == workspace_site_folder(workspace).lexically_normal())
        return *site;
    return std::unexpected(fmt::format("{} is served as another site, not as this branch workspace", workspace.name));
}

} // namespace

// Finds a site whose .env names the same database, so that dropping it wouldn't pull the data from
// under that site. It reads files for the sites it visits, so the job calls it from blocking work.
std::optional<std::string> other_site_naming(const engine::Engine& engine, const std::string& database,
                                             const std::string& workspace_name) {
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Both sides are lowered, so Shop_Fix in an .env counts as shop_fix. A difference in case
    // alone doesn't let the drop through.
    const auto wanted = lower(database);
    for (const auto& site : *sites::sites_snapshot(engine)) {
        // The workspace's own .env is expected to name its database, so it mustn't count as
        // another site.
        if (site.name == workspace_name || site.origin == sites::SiteOrigin::Service) continue;
        for (const auto& named : env_database_names(read_env_pairs(site.folder)))
            if (lower(named) == wanted) return site.name;
    }
    return std::nullopt;
}

// The three conditions for dropping a database: its name follows from the workspace's name, the
// add made it, and no other site uses it. For a workspace fix-1-shop the name has to be exactly
// fix_1_shop, so an entry edited to name another database is refused.
std::expected<void, std::string> check_own_database(const std::string& workspace_name, const std::string& database,
                                                    bool created, const std::optional<std::string>& other) {
    if (database != database_name_from_site(workspace_name))
        return std::unexpected(fmt::format("{} isn't the branch workspace's own database name.", database));
    if (!created) return std::unexpected(fmt::format("this add didn't make {}.", database));
    if (other) return std::unexpected(fmt::format("{}'s .env names {}.", *other, database));
    return {};
}

namespace {

// Gives the reason the database will be left alone, or nullopt when its service is still known. A
// nullopt also means workspace.service is set, which database_plan relies on when it dereferences
// it. The preview uses the same note, so both tell the same story.
std::optional<std::string> database_gone_note(const engine::Engine& engine, const config::Workspace& workspace,
                                              const std::string& database) {
    if (!workspace.service) return fmt::format("Its service is no longer in Quenlo, so {} wasn't dropped.", database);
    if (!services::find_service(engine, *workspace.service))
        return fmt::format("The service {} is no longer in Quenlo, so {} wasn't dropped.", *workspace.service, database);
    return std::nullopt;
}

// Decides step 2 without changing anything. The order matters: a database that isn't ours or has
// been dealt with needs no running service, and ownership is settled before the service is looked
// at. An error here refuses the whole removal while the folder is still in place.
std::expected<DatabasePlan, EngineError> database_plan(const engine::Engine& engine, const config::Workspace& w) {
    if (!w.created_database || !w.database_name) return DatabasePlan{};
    const auto& database = *w.database_name;
    // Tested before ownership, so a removal asked again isn't held up by an .env that has since
    // come to use the name.
    if (w.removal.dropped) return DatabasePlan{DatabasePlanKind::already_dropped, {}, database, {}};
    if (auto own = check_own_database(w.name, database, true, other_site_naming(engine, database, w.name)); !own)
        return std::unexpected(refusal(w.name, own.error(), r3(w.name)));
    if (auto note = database_gone_note(engine, w, database))
        return DatabasePlan{DatabasePlanKind::service_gone, {}, database, *note};
    auto service = services::find_service(engine, *w.service);
    // The service may have gone between the note's lookup and this one.
    if (!service)
        return std::unexpected(refusal(w.name, fmt::format("{}'s service can't be found", database), r3(w.name)));
    const auto label = services::service_title(*service);
    if (backups_of(engine)) {
        // The lock covers this look at the jobs table and is released before the supervisor is
        // asked. Finished jobs may still be listed, so the state is compared too.
        std::lock_guard hold(backups_of(engine)->jobs_lock);
        if (auto job = backups_of(engine)->jobs.find(service->id);
            job != backups_of(engine)->jobs.end() && job->second.state == "running") {
            return std::unexpected(refusal(
                w.name, fmt::format("a backup or restore of {} is running, so {} can't be backed up and dropped yet", label, database),
                fmt::format("Remove {} again when it's done.", w.name)));
        }
    }
    // The backup and the drop need a running service, and a missing supervisor counts as off.
    // Refusing here avoids moving the folder first and then getting stuck at the database.
    if (!supervisor_of(engine) || !supervisor_of(engine)->service_is_running(service->id)) {
        return std::unexpected(refusal(w.name, fmt::format("{} is off, so {} can't be backed up and dropped", label, database),
                                       fmt::format("Turn it on in Services, then remove {} again.", w.name)));
    }
    return DatabasePlan{DatabasePlanKind::drop, service->id, database, {}};
}

// --- the job ---

struct Stop {
    // Reaches mark_job_failed unchanged as the job's failure text, so it should be a full message
    // that says how to go on.
    std::string text;
};
using Step = std::expected<void, Stop>;
// Returns the bare unexpected, so it converts to Step as well as to the expected<bool, Stop> that
// drop_step's look returns.
std::unexpected<Stop> fail(std::string text) { return std::unexpected(Stop{std::move(text)}); }

// Background work whose labelled part broke ends the removal with that part's own sentence.
template <class Work>
auto guarded(Work work) {
    // The return type is spelled out because the two paths return different types; fail's result
    // converts to whatever work returns. Work that uses in_phase is wrapped in this so that
    // PhaseStopped becomes an ordinary failed step.
    return [work = std::move(work)]() mutable -> decltype(work()) {
        try {
            return work();
        } catch (const PhaseStopped& stopped) {
            return fail(stopped.text);
        }
    };
}

// Shows the step as begun, then honours a stop request. Stopping between steps leaves the saved
// flags matching what was done, so the next removal can pick up from them. The index is the
// position in the list of step titles given to new_job.
Step begin_removal_step(engine::Engine& engine, const std::string& name, const std::stop_token& stop, std::size_t index) {
    begin_job_step(engine, name, index);
    if (stop.stop_requested()) return fail(fmt::format("Removal stopped. Remove {} again to finish.", name));
    return {};
}

// The config can change while the job runs, so the site is checked again just before steps that
// act on it. The action completes the words "stopped before".
Step recheck_site(const engine::Engine& engine, const config::Workspace& workspace, std::string_view action) {
    auto site = check_workspace_site(engine, workspace);
    if (!site) {
        return fail(fmt::format("Quenlo stopped before {}: {}. Fix its entry in config.toml, then remove {} again.", action,
                                site.error(), workspace.name));
    }
    return {};
}

// Sets the flag in the job's copy, then saves all three of the copy's flags.
Step mark(engine::Engine& engine, config::Workspace& copy, void (*set)(config::RemovalProgress&)) {
    set(copy.removal);
    // Only the removal flags are written over, so other fields of the saved entry that changed
    // during the job are kept. If saving fails the job stops although the work is done, and the
    // next removal has to cope with finding it done.
    auto saved = change_workspace_entry(engine, copy.name, [&copy](config::Workspace& w) { w.removal = copy.removal; });
    if (!saved) return fail(saved.error().text());
    return {};
}

// Moves the worktree folder to the trash and records it. A folder that is missing counts as moved,
// which also covers an earlier run that moved it but couldn't save the flag.
Step move_folder(engine::Engine& engine, RemovalPlan& plan) {
    const auto& w = plan.workspace;
    const fs::path folder(w.folder);
    std::error_code ec;
    // symlink_status looks at the path itself and doesn't follow a link, so a link put in the
    // folder's place is noticed and not taken for the real folder.
    const auto status = fs::symlink_status(folder, ec);
    auto not_moved = [&](const std::string& reason) {
        return fail(fmt::format("Quenlo didn't move {} to the Trash: {} Nothing was removed. Fix that, then remove {} again.",
                                folder.string(), as_sentence(reason), w.name));
    };
    if (status.type() == fs::file_type::symlink) return not_moved(fmt::format("{} is a link, not the folder Quenlo made.", folder.string()));
    if (status.type() == fs::file_type::not_found) {
        if (auto marked = mark(engine, plan.workspace, [](config::RemovalProgress& p) { p.trashed = true; }); !marked) return marked;
        set_job_step(engine, w.name, 1, "done", "Gone already");
        return {};
    }
    // The request checked this too, but time has passed since then, so the check is repeated right
    // before the move.
    auto found = in_phase(engine, "Checking the folder", [&] { return check_workspace_folder_now(engine, plan.git, w); });
    if (!found) return not_moved(found.error());
    // A value here is the reason the move failed; an empty result means it worked.
    if (auto refused = in_phase(engine, "Moving the folder", [&] { return platform::move_to_recycle_bin(folder); })) {
        return fail(fmt::format("Couldn't move {} to the Trash: {}. Nothing was removed. Move the folder to the Trash "
                                "yourself, then remove {} again.",
                                folder.string(), without_full_stops(*refused), w.name));
    }
    // Saved before the log and the tidying up, so a stop from here on doesn't bring the next
    // removal back to this step.
    if (auto marked = mark(engine, plan.workspace, [](config::RemovalProgress& p) { p.trashed = true; }); !marked) return marked;
    append_job_log(engine, w.name, fmt::format("Moved {} to the Trash.", folder.string()));
    // An error, such as other workspaces still being in there, goes into ec and is ignored: the
    // move itself is already recorded.
    fs::remove(folder.parent_path(), ec);  // only when empty
    set_job_step(engine, w.name, 1, "done");
    return {};
}

// Ends with pruned set on three paths: the repository is gone, Git may not be run there, or git
// worktree prune succeeded. The first two are final as well, since otherwise the entry could never
// be forgotten. A failure leaves the flag unset, so the next removal tries again.
Step prune(engine::Engine& engine, RemovalPlan& plan, const std::stop_token& stop) {
    const auto& w = plan.workspace;
    std::error_code ec;
    // An empty common_dir means none was recorded, so it isn't held against the repository.
    const bool repo_gone = !fs::exists(w.repo, ec) || (!w.common_dir.empty() && !fs::exists(w.common_dir, ec));
    if (repo_gone) {
        if (auto marked = mark(engine, plan.workspace, [](config::RemovalProgress& p) { p.pruned = true; }); !marked) return marked;
        set_job_step(engine, w.name, 3, "skipped", "The repository is gone, so Git has nothing to forget.");
        return {};
    }
    auto facts = in_phase(engine, "Reading the repository's settings",
                          [&] { return changes::read_repo_facts(engine, plan.git, w.repo); });
    if (!facts) return fail(changes::changes_error_text(facts.error()));
    // Both parts are needed: an untrusted repository whose facts list no settings goes on to the
    // prune. Otherwise Git is left alone, and the log and step tell the user which command to run.
    if (facts->state != changes::RepoTrust::trusted && !facts->settings.empty()) {
        if (auto marked = mark(engine, plan.workspace, [](config::RemovalProgress& p) { p.pruned = true; }); !marked) return marked;
        const auto later = fmt::format("Git lists the worktree until git worktree prune runs in a terminal in {}.", w.repo);
        append_job_log(engine, w.name,
                       fmt::format("{}'s repository isn't trusted and its Git settings need trust, so Quenlo didn't run Git there. {}",
                                   w.parent, later));
        set_job_step(engine, w.name, 3, "skipped", later);
        return {};
    }
    if (auto site = recheck_site(engine, w, "letting Git forget the worktree"); !site) return site;
    auto context = job_write_context(engine, w.name, w.name, plan.git, true, stop);
    {
        // Waits its turn for writing with Git and gives up when the job is stopped. The inner
        // block ends the hold before the config is saved.
        GitWriteHold hold(engine, stop);
        if (!hold.held()) return fail("Stopped before Git finished.");
        auto pruned = changes::run_git_write(context, w.repo, {"worktree", "prune"});
        if (!pruned) return fail(changes::changes_error_text(pruned.error()));
    }
    if (auto marked = mark(engine, plan.workspace, [](config::RemovalProgress& p) { p.pruned = true; }); !marked) return marked;
    set_job_step(engine, w.name, 3, "done");
    return {};
}

// Carries out the database plan. It begins step 2 itself, and only for a real drop, so the other
// plans finish without testing for a stop. The plan is taken by reference and must outlive the
// coroutine; run_workspace_removal's own copy does.
asio::awaitable<Step> drop_step(std::shared_ptr<engine::Engine> engine, RemovalPlan& plan, std::stop_token stop) {
    const auto& w = plan.workspace;
    const auto& db = plan.database;
    switch (db.kind) {
    case DatabasePlanKind::nothing: set_job_step(*engine, w.name, 2, "skipped"); co_return Step{};
    case DatabasePlanKind::already_dropped: set_job_step(*engine, w.name, 2, "done", "Dropped already"); co_return Step{};
    case DatabasePlanKind::service_gone: {
        append_job_log(*engine, w.name, db.note);
        // The database itself stays, but the flag is set so that a repeated removal treats this
        // step as finished.
        if (auto marked = mark(*engine, plan.workspace, [](config::RemovalProgress& p) { p.dropped = true; }); !marked) co_return marked;
        set_job_step(*engine, w.name, 2, "skipped", db.note);
        co_return Step{};
    }
    case DatabasePlanKind::drop: break;
    }
    if (auto begun = begin_removal_step(*engine, w.name, stop, 2); !begun) co_return begun;
    // Repeats the ownership check, because the plan was made before the folder moved and another
    // site's .env may have come to name the database since. It captures a copy of the workspace,
    // not a reference.
    auto check = [engine, w, database = db.database]() -> Step {
        const auto other =
            in_phase(*engine, "Reading the sites' .env files", [&] { return other_site_naming(*engine, database, w.name); });
        if (auto own = check_own_database(w.name, database, w.created_database, other); !own)
            return fail(fmt::format("Quenlo didn't drop {}: {} Fix that, then remove {} again to finish.", database,
                                    as_sentence(own.error()), w.name));
        return {};
    };
    auto checked = co_await run_blocking(guarded(std::move(check)));
    // There are two layers of failure: the outer one means the blocking work itself broke, the
    // inner one is the step's own message.
    if (!checked) co_return fail("Git failed: Reading the sites' .env files stopped: " + checked.error().message());
    if (!*checked) co_return *checked;
    // A database dropped by hand meanwhile leaves nothing to back up.
    auto look = [engine, service = db.service, database = db.database]() -> std::expected<bool, Stop> {
        auto found = services::find_service(*engine, service);
        if (!found || !supervisor_of(*engine) || !supervisor_of(*engine)->service_is_running(found->id))
            return false;
        return in_phase(*engine, "Reading the databases", [&] {
            const auto target = backups::service_target(*engine, *found);
            auto listed = backups::list_service_databases(target);
            if (!listed) return false;
            auto match = backups::match_database_name(target.engine, *listed, database);
            // The outer value says the lookup worked, the inner one holds the matching name.
            // Worked but empty is the one case that means gone.
            return match && !*match;
        });
    };
    auto gone = co_await run_blocking(guarded(std::move(look)));
    if (!gone) co_return fail("Git failed: Reading the databases stopped: " + gone.error().message());
    if (!*gone) co_return std::unexpected(std::move(gone->error()));
    if (**gone) {
        if (auto marked = mark(*engine, plan.workspace, [](config::RemovalProgress& p) { p.dropped = true; }); !marked) co_return marked;
        append_job_log(*engine, w.name, fmt::format("{} was gone already.", db.database));
        set_job_step(*engine, w.name, 2, "done", fmt::format("{} was gone already", db.database));
        co_return Step{};
    }
    // Built first: g++ 12 corrupts a braced temporary handed straight to a coroutine.
    api::DropDatabase request{db.service, db.database};
    auto dropped = co_await backups::drop_database(engine, std::move(request));
    // The dropped flag is still unset here, so asking again plans the drop afresh. The folder is
    // already in the trash by now, hence "to finish".
    if (!dropped) co_return fail(fmt::format("{} Remove {} again to finish.", as_sentence(dropped.error().text()), w.name));
    if (auto marked = mark(*engine, plan.workspace, [](config::RemovalProgress& p) { p.dropped = true; }); !marked) co_return marked;
    append_job_log(*engine, w.name, fmt::format("Backed up {} as {}, then dropped it.", db.database, dropped->backup));
    set_job_step(*engine, w.name, 2, "done", fmt::format("Backed up as {}", dropped->backup));
    co_return Step{};
}

// Runs the five steps in order and returns at the first failure. Steps 1 to 3 each have a saved
// flag that lets a repeat pass over them; steps 0 and 4 have none and run again. The entry holds
// those flags, so it has to go last: once it is forgotten, there is nothing left to resume from.
asio::awaitable<Step> remove_workspace(std::shared_ptr<engine::Engine> engine, RemovalPlan& plan, std::stop_token stop) {
    const auto name = plan.workspace.name;
    // Step 0: the site stops.
    if (auto begun = begin_removal_step(*engine, name, stop, 0); !begun) co_return begun;
    if (auto site = recheck_site(*engine, plan.workspace, "stopping it"); !site) co_return site;
    co_await sites::clear_removed_site(engine, name);
    set_job_step(*engine, name, 0, "done");
    // Step 1: the folder goes to the trash.
    if (auto begun = begin_removal_step(*engine, name, stop, 1); !begun) co_return begun;
    if (plan.workspace.removal.trashed) {
        set_job_step(*engine, name, 1, "done", "Moved already");
    } else {
        // Capturing the plan by reference works because the coroutine waits for the result before
        // it touches the plan again. The reference is needed so that the flag set by mark shows in
        // the job's copy.
        auto work = [engine, &plan] { return move_folder(*engine, plan); };
        auto moved = co_await run_blocking(guarded(std::move(work)));
        if (!moved) co_return fail("Git failed: Moving the folder stopped: " + moved.error().message());
        if (!*moved) co_return *moved;
    }
    // Step 2: the workspace's own database.
    if (auto dropped = co_await drop_step(engine, plan, stop); !dropped) co_return dropped;
    // Step 3: Git forgets the worktree.
    if (auto begun = begin_removal_step(*engine, name, stop, 3); !begun) co_return begun;
    if (plan.workspace.removal.pruned) {
        set_job_step(*engine, name, 3, "done", "Done already");
    } else {
        // The stop token goes along because prune can wait for its turn to write, and a stop has
        // to end that wait.
        auto work = [engine, &plan, stop] { return prune(*engine, plan, stop); };
        auto pruned = co_await run_blocking(guarded(std::move(work)));
        if (!pruned) co_return fail("Git failed: Reading the repository's settings stopped: " + pruned.error().message());
        if (!*pruned) co_return *pruned;
    }
    // Step 4: the entry, the site's records and the folders' trust go.
    if (auto begun = begin_removal_step(*engine, name, stop, 4); !begun) co_return begun;
    if (auto site = recheck_site(*engine, plan.workspace, "forgetting it"); !site) co_return site;
    // Taken before the entry is forgotten, so the names passed to clear_removed_sites are those
    // from before the change.
    const auto before = sites::site_names(*sites::sites_snapshot(*engine));
    auto forget = [engine, name] { return forget_workspace_entry(*engine, name); };
    auto forgot = co_await run_blocking(std::move(forget));
    if (!forgot) co_return fail(forgot.error().message());
    if (!*forgot) co_return fail(forgot->error().text());
    co_await sites::clear_removed_sites(engine, before);
    co_await site_processes::remove_site_tasks(engine, name);
    sites::forget_site_comments(*engine, name);
    // Runs after the entry is gone, so it works from a copy of the workspace and not from the
    // config.
    auto untrust = [engine, w = plan.workspace]() -> Step {
        std::vector<fs::path> folders{w.folder};
        // When the site is served from a subfolder, that folder can have trust of its own, so both
        // are forgotten.
        if (workspace_site_folder(w) != fs::path(w.folder)) folders.push_back(workspace_site_folder(w));
        std::lock_guard hold(trust_lock_of(*engine));
        in_phase(*engine, "Forgetting the folder's trust", [&] {
            for (const auto& folder : folders) {
                // A failure is logged and the loop goes on: the workspace is already forgotten, so
                // this doesn't fail the removal.
                if (auto revoked = project::revoke_folder_trust(data_dir_of(*engine), folder); !revoked)
                    append_job_log(*engine, w.name,
                                   fmt::format("Couldn't forget {}'s trust: {}", folder.string(), revoked.error().text));
            }
        });
        return {};
    };
    auto untrusted = co_await run_blocking(guarded(std::move(untrust)));
    if (!untrusted) co_return fail("Git failed: Forgetting the folder's trust stopped: " + untrusted.error().message());
    if (!*untrusted) co_return *untrusted;
    set_job_step(*engine, name, 4, "done");
    co_return Step{};
}

// Takes the plan by value, so it lives in this coroutine's frame for the whole job while the steps
// below refer to it. It turns the outcome into the job's final state and announces the change
// either way.
asio::awaitable<void> run_workspace_removal(std::shared_ptr<engine::Engine> engine, RemovalPlan plan, std::stop_token stop) {
    const auto name = plan.workspace.name;
    auto done = co_await remove_workspace(engine, plan, stop);
    if (done) {
        append_job_log(*engine, name, "Branch workspace removed");
        mark_job_done(*engine, name);
        log::info(log_target, "branch workspace removed", {{"workspace", name}});
    } else {
        mark_job_failed(*engine, name, done.error().text);
    }
    engine::emit_state_changed(*engine);
}

} // namespace

// Makes the checks that can refuse a removal while nothing has been touched, then starts the job
// and returns. Success therefore means started, not removed; later failures show up in the job.
// force skips the look at the worktree's changes and none of the other checks.
Outcome<void> start_workspace_removal(std::shared_ptr<engine::Engine> engine, const std::string& name, bool force,
                                      boost::asio::any_io_executor executor, std::optional<std::string> take_over) {
    if (auto idle = check_no_local_work(*engine, name, "removed"); !idle) return refuse(std::move(idle.error()));
    auto found = find_workspace_entry(*engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    auto w = std::move(*found);
    if (auto site = check_workspace_site(*engine, w); !site) return refuse(refusal(name, site.error(), r1()));
    {
        std::string prefix = w.prefix;
        while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
        const fs::path parts(prefix);
        // The subfolder must stay inside the worktree. apps/web passes; ../web, apps/../web, an
        // absolute path, a drive such as C:web and a leading backslash are refused. Whole parts
        // are compared, so a folder named a..b is fine.
        bool leaves = parts.is_absolute() || parts.has_root_name() || (!prefix.empty() && prefix.front() == '\\');
        for (const auto& part : parts) {
            if (part == "..") leaves = true;
        }
        if (leaves)
            return refuse(refusal(name, fmt::format("its recorded subfolder {} leaves the worktree.", prefix), r1()));
    }
    auto git = changes::git_program(*engine);
    // Once the folder is recorded as moved there is nothing left to check at its path.
    if (!w.removal.trashed) {
        const fs::path folder(w.folder);
        std::error_code ec;
        const auto status = fs::symlink_status(folder, ec);
        if (status.type() == fs::file_type::symlink)
            return refuse(refusal(name, fmt::format("{} is a link, not the folder Quenlo made.", folder.string()), r2(name)));
        // A missing folder can set ec too, so not_found is let through here; move_folder then
        // records it as gone already.
        if (ec && status.type() != fs::file_type::not_found)
            return refuse(refusal(name, file_error_text(folder, ec.message()), r2(name)));
        if (status.type() != fs::file_type::not_found) {
            // Git is demanded only while the folder is still there, since checking that it is the
            // right worktree takes Git.
            if (!git) return refuse(refusal(name, "Git isn't installed", r2(name)));
            if (auto mine = check_workspace_folder_now(*engine, *git, w); !mine)
                return refuse(refusal(name, mine.error(), r2(name)));
        }
    }
    if (!force) {
        auto changes = read_worktree_changes(git, w);
        if (!changes.uncommitted.empty()) {
            return refuse(workspace_error(fmt::format("{} has uncommitted changes in {}. Commit or discard them, then try again.",
                                                      name, fmt::join(changes.uncommitted, ", ")),
                                          409));
        }
        // Not knowing is treated like having changes: the user has to confirm with force before
        // the folder goes.
        if (changes.note) {
            return refuse(workspace_error(
                fmt::format("Quenlo couldn't read {}'s changes ({}), so it can't tell what would go to the Trash with its "
                            "folder. Check the folder yourself, then confirm removing it anyway.",
                            name, *changes.note),
                409));
        }
    }
    // Comes after the folder checks but before the job exists, so a service that is off refuses
    // the removal with the folder still in place.
    auto database = database_plan(*engine, w);
    if (!database) return refuse(std::move(database.error()));
    if (!workspaces_of(*engine)) return refuse(EngineError::other("Quenlo isn't ready to start jobs yet"));
    const auto third = database->kind == DatabasePlanKind::nothing ? std::string("Back up and drop the database")
                                                                   : fmt::format("Back up and drop {}", database->database);
    // The titles' order is fixed by the indexes 0 to 4 that the steps pass to set_job_step. A
    // title added or moved here needs the same change there.
    auto job = new_job(name, w.parent, "remove",
                       {fmt::format("Stop {}.{}", name, engine::config_snapshot(*engine).tld), "Move the folder to the Trash", third, "Update Git's worktree list",
                        "Forget the branch workspace"});
    // No hand-over may begin between this last look and the job's start.
    auto gate = hold_hand_over_gate(*engine);
    // The first look was made without the gate, so work could have begun since. The gate is held
    // until this function returns, which covers the job's start.
    if (auto idle = check_no_local_work(*engine, name, "removed"); !idle) return refuse(std::move(idle.error()));
    auto stop = start_workspace_job(*engine, std::move(job), take_over);
    if (!stop) return refuse(std::move(stop.error()));
    // Moves the workspace out, so it must come after the last use of w. Git can still be missing
    // when the folder was already gone; the plan then carries the bare program name.
    RemovalPlan plan{std::move(w), std::move(*database), git.value_or(fs::path("git"))};
    workspaces_of(*engine)->tasks.spawn(executor, run_workspace_removal(engine, std::move(plan), *stop));
    return {};
}

// Gathers what a removal would take, without changing or refusing anything. Unreadable changes
// become a note in the preview, where start_workspace_removal would refuse them unless forced.
Outcome<api::WorkspaceRemoval> build_removal_preview(engine::Engine& engine, const std::string& name) {
    auto found = find_workspace_entry(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& w = *found;
    auto changes = read_worktree_changes(changes::git_program(engine), w);
    api::WorkspaceRemoval preview;
    preview.name = name;
    preview.folder = w.folder;
    preview.uncommitted = std::move(changes.uncommitted);
    preview.untracked = changes.untracked;
    preview.unreadable = changes.note;
    // Both database fields stay unset when the add made no database or it has already been dealt
    // with. Otherwise one of them is filled: the name when it would be dropped, the note when its
    // service is gone.
    if (w.created_database && !w.removal.dropped && w.database_name) {
        if (auto note = database_gone_note(engine, w, *w.database_name)) preview.database_note = *note;
        else preview.database = *w.database_name;
    }
    return preview;
}

} // namespace wyvel::workspaces
