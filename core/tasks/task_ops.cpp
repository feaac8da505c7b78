/*
 * Runs each task-board request as a coroutine: resolve the list name to a key, clean the caller's
 * text, hand one closure to `on_store`, then act on its answer. The closures are generic over
 * `where`, so the same code serves a database connection and the folder of list files. Changes to
 * a single task share `change_task`, which also publishes the list's event once the store has
 * answered. A deletion starts a purge that waits out the undo window, and the sweep and upkeep
 * passes at the end purge again, end claims that ran out and archive done tasks.
 */
#include "core/tasks/task_ops.hpp"

#include "core/base/log.hpp"
#include "core/api/event.hpp"
#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"
#include "core/tasks/task_file_store.hpp"
#include "core/tasks/task_state.hpp"
#include "core/tasks/tasks_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>

namespace wyvel::tasks {

namespace {

using engine::EngineResult;
using store::StoreResult;

// The length of a claim whose request names none. A request above the maximum, one day, is
// shortened to it rather than refused.
constexpr std::uint64_t default_claim_seconds = 300;
constexpr std::uint64_t max_claim_seconds = 86400;

// Store work answers `TaskError` while the operations answer `EngineResult`; this bridges the two
// for any result type, since the unexpected value converts to whichever one the caller returns.
std::unexpected<engine::EngineError> refuse(const TaskError& e) { return std::unexpected(e.to_engine()); }

// A database failure as the task error of its kind; the list files answer task errors already.
// (Rebuilt rather than moved whole: g++ 12 misreads a moved std::expected as uninitialised.)
template <class T>
TaskResult<T> as_task(sqlite::SqlResult<T>&& r, TaskError (*kind)(const store::StoreError&)) {
    // `kind` decides whether the failure is reported as a failed read or a failed store; it is
    // called only on this path.
    if (!r) return task_fail(kind(store::StoreError::from(std::move(r.error()))));
    // A void result has nothing to dereference, so the `*r` branch must not be compiled for it.
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return TaskResult<T>(std::in_place, std::move(*r));
}
// The overload for results that already carry a `TaskError`. It takes `kind` only to match the
// other signature, so a generic closure can make one call for both kinds of store.
template <class T>
TaskResult<T> as_task(TaskResult<T>&& r, TaskError (*)(const store::StoreError&)) {
    if (!r) return task_fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return TaskResult<T>(std::in_place, std::move(*r));
}
// For closures that change something: a database error becomes `TaskError::store`. Overload
// resolution on the result type picks the right `as_task`, so the closure need not know where it
// runs.
template <class R>
auto stored(R&& r) {
    return as_task(std::forward<R>(r), &TaskError::store);
}
// The counterpart for closures that only read, so that a database error is reported as a failed
// read.
template <class R>
auto read_back(R&& r) {
    return as_task(std::forward<R>(r), &TaskError::read);
}

// Runs `work` (answering TaskResult<T>) on the database thread with the connection, or, when the
// database couldn't be opened, on the blocking pool with the task folder under the task-file
// lock: the same operation on the list files.
template <class T, class F>
asio::awaitable<TaskResult<T>> on_store(std::shared_ptr<Engine> engine, F work) {
    // Both branches are compiled for each closure, so `work` must accept a `Connection&` as well
    // as a `TaskFolder&` and answer the same `TaskResult<T>` for both.
    if (store_of(*engine)) {
        // Two results are nested here. The outer one tells whether the call to the database thread
        // worked; a refusal by the task code travels inside it as an ordinary value and keeps its
        // own error.
        auto job = [work = std::move(work)](store::Connection& conn) mutable -> StoreResult<TaskResult<T>> {
            return work(conn);
        };
        auto answer = co_await store::call_store(*store_of(*engine), std::move(job));
        if (!answer) co_return task_fail(TaskError::store(answer.error()));
        co_return std::move(*answer);
    }
    // Without the database, the fallback needs both the task state, for its lock, and a data
    // directory, for its folder. Lacking either, the operation answers that the store is closed.
    if (!tasks_of(*engine) || data_dir_of(*engine).empty())
        co_return task_fail(TaskError::store(store::StoreError::closed()));
    auto job = [state = tasks_of(*engine), folder = TaskFolder{data_dir_of(*engine) / "tasks"},
                work = std::move(work)]() mutable -> TaskResult<T> {
        // Held for the whole of `work`, so a read, change and write of a list file can't
        // interleave with another job from the pool.
        std::lock_guard lock(state->files_lock);
        return work(folder);
    };
    auto answer = co_await run_blocking(std::move(job));
    // This is a failure of the blocking job itself, reported as an I/O error; a refusal from
    // `work` comes back through the line below.
    if (!answer) co_return task_fail(TaskError::io(answer.error().message()));
    co_return std::move(*answer);
}

// The event names only the list, not what changed in it, so a receiver has to read the list again.
// Call it after the store has answered, or that read could still find the old tasks.
void publish(Engine& engine, const std::string& key) { events_of(engine)->send(api::TasksEvent{key}); }

// Builds the parts that the task notifications share. For kind "task-blocked", list "@general" and
// id "t1", the target is "task:@general/t1" and the key "task-blocked:task:@general/t1", so the
// same kind of notice about the same task gets the same key each time.
engine::NotificationInput task_notification(const std::string& list, const std::string& id, std::string_view kind,
                                            engine::NotificationLamp lamp, std::string text, std::string detail) {
    std::string target = fmt::format("task:{}/{}", list, id);
    engine::NotificationInput n;
    n.text = std::move(text);
    n.detail = std::move(detail);
    n.actions = {{"Open", config::ActionKind::open, target, std::nullopt}};
    n.key = fmt::format("{}:{}", kind, target);
    // The general list belongs to no site, so its notifications leave the field unset.
    if (list != general_list) n.site = list;
    n.lamp = lamp;
    n.category = config::NotificationCategory::tasks;
    return n;
}

// Can be called after any successful change, as it looks at the resulting task: it stays silent
// unless the task is now in review, has a review record and was handed in by someone other than
// "you".
void notify_review(Engine& engine, const std::string& key, const Task& task) {
    if (task.status != TaskStatus::review || !task.review || is_you(task.review->by)) return;
    engine::raise_notification(
        engine, task_notification(key, task.id, "task-review", engine::NotificationLamp::on,
                                  fmt::format("{} finished \u201c{}\u201d", task.review->by, task.title),
                                  fmt::format("Ready for review in {}", notice_list_name(engine, key))));
}

// Resolves and checks a list name; the key or the refusal.
EngineResult<std::string> list_key(const Engine& engine, const std::string& name) {
    // The check runs on the resolved key, so an empty name is checked as "@general". Operations
    // with text to clean call the two steps separately and clean in between, so they refuse bad
    // text before a bad key.
    auto key = resolve_task_site(engine, name);
    if (!key) return key;
    if (auto c = check_list_key(*key); !c) return refuse(c.error());
    return key;
}

// The common path of the single-task changes. Callers pass a key already resolved and checked, and
// a change built from cleaned text. The change goes into the store job instead of being applied to
// a task read earlier, which could be out of date by then.
Op<Task> change_task(std::shared_ptr<Engine> engine, std::string key, std::string id, std::uint64_t now,
                     bool needs_list, TaskChangeFn change) {
    // `key` is copied, not moved, because the event below still needs it.
    auto work = [key, id, now, needs_list, change = std::move(change)](auto& where) {
        return run_task_change(where, key, id, now, needs_list, change);
    };
    auto changed = co_await on_store<TaskChange>(engine, std::move(work));
    if (!changed) co_return refuse(changed.error());
    // A refused change returns above, so an event goes out only for a change that was stored.
    publish(*engine, key);
    co_return std::move(changed->task);
}

// Takes a weak pointer so that a pending purge doesn't keep the engine alive through the pause; if
// the engine is gone afterwards, there is nothing left to do.
asio::awaitable<void> delayed_purge(std::weak_ptr<Engine> weak, std::chrono::milliseconds pause,
                                    std::uint64_t cutoff) {
    co_await sleep_for(pause);
    auto engine = weak.lock();
    if (!engine) co_return;
    // The coroutine is spawned detached, so an exception leaving it would be dropped without a
    // trace. Logging it here is the only sign of the failure.
    try {
        co_await purge_tasks(engine, cutoff);
    } catch (const std::exception& e) {
        log::warn("wyveld", "purging deleted tasks stopped", {{"error", e.what()}});
    }
}

// The purge after the undo window; a restore before it keeps the task.
asio::awaitable<void> spawn_delayed_purge(std::shared_ptr<Engine> engine, std::uint64_t cutoff) {
    // Without task state the pause falls back to ten seconds.
    auto pause = tasks_of(*engine) ? tasks_of(*engine)->purge_delay : std::chrono::milliseconds(10000);
    // Spawned rather than awaited, so the delete answers at once. The cutoff is the time of the
    // deletion, not of the purge: after a delete at 50000 the purge runs near 60000 but still with
    // 50000, which leaves a task deleted at 55000 to its own purge.
    asio::co_spawn(co_await asio::this_coro::executor, delayed_purge(engine, pause, cutoff), asio::detached);
}

} // namespace

engine::EngineResult<std::string> resolve_task_site(const Engine& engine, const std::string& name) {
    // Answered before the registry is asked, so the general list doesn't depend on a site of that
    // name.
    if (name.empty() || name == general_list) return std::string(general_list);
    if (!sites::site_exists(engine, name)) return std::unexpected(engine::EngineError::no_site(name));
    return name;
}

// Key "shop" with the top-level domain "test" gives "shop.test". It takes the config lock shared
// for any list but the general one, so the caller must not hold that lock exclusively.
std::string notice_list_name(const Engine& engine, const std::string& key) {
    if (key == general_list) return "General";
    std::shared_lock lock(config_lock_of(engine));
    return fmt::format("{}.{}", key, config_of(engine)->tld);
}

std::uint64_t task_now(const Engine& engine) {
    // The task state's clock comes before the system one, so the operations, the sweep and the
    // claims all measure by the same time.
    auto now = tasks_of(engine) ? tasks_of(engine)->clock() : now_ms();
    // A negative time would wrap to a huge unsigned value and make every claim look expired, so it
    // becomes 0.
    return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

Op<SiteTasks> list_tasks(std::shared_ptr<Engine> engine, std::string name, bool with_archived) {
    auto key = resolve_task_site(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    const std::uint64_t now = task_now(*engine);
    // Claims that ran out are ended before the read, with the same `now`, so the board shows them
    // as ended. This makes a read able to write, publish events and raise notifications; if it
    // fails, that is logged and the read goes on.
    co_await end_expired_task_claims(engine, now);
    auto work = [key = *key, with_archived, now](auto& where) {
        return read_back(read_board(where, key, with_archived, now));
    };
    auto board = co_await on_store<SiteTasks>(engine, std::move(work));
    // A failed read answers an empty list instead of an error, unlike `list_all_tasks`, which
    // refuses. An unknown site is still refused above.
    if (!board) {
        log::warn("wyveld", "couldn't read the tasks", {{"site", *key}, {"error", board.error().message()}});
        co_return SiteTasks{*key, true, {}, 0};
    }
    co_return std::move(*board);
}

Op<std::vector<SiteTasks>> list_all_tasks(std::shared_ptr<Engine> engine, bool with_archived) {
    const std::uint64_t now = task_now(*engine);
    co_await end_expired_task_claims(engine, now);
    std::vector<std::string> keys;
    if (auto sites = sites::sites_snapshot(*engine)) {
        for (const sites::Site& site : *sites) keys.push_back(site.name);
    }
    // `std::unique` drops only neighbouring duplicates, so the sort has to come first. The general
    // list is added last to stay in front: "shop", "blog", "shop" becomes "@general", "blog",
    // "shop".
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.insert(keys.begin(), std::string(general_list));
    auto work = [keys = std::move(keys), with_archived, now](auto& where) {
        return read_back(read_all_boards(where, keys, with_archived, now));
    };
    auto boards = co_await on_store<std::vector<SiteTasks>>(engine, std::move(work));
    if (!boards) co_return refuse(boards.error());
    // The general list always shows; a site's only while it holds tasks, archived ones included.
    std::vector<SiteTasks> kept;
    for (SiteTasks& board : *boards) {
        // `kept.empty()` holds only for the first board, which is how the general list gets
        // through without tasks. This relies on the boards coming back in the order of `keys`.
        if (kept.empty() || !board.tasks.empty() || board.archived_count > 0)
            kept.push_back(std::move(board));
    }
    co_return kept;
}

Op<TaskDetail> get_task(std::shared_ptr<Engine> engine, std::string name, std::string id) {
    auto key = resolve_task_site(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    const std::uint64_t now = task_now(*engine);
    // As in the list reads, done first so that the detail doesn't show a claim that has already
    // run out.
    co_await end_expired_task_claims(engine, now);
    auto work = [key = *key, id, now](auto& where) { return read_task_detail(where, key, id, now); };
    auto detail = co_await on_store<TaskDetail>(engine, std::move(work));
    if (!detail) co_return refuse(detail.error());
    co_return std::move(*detail);
}

Op<Task> add_task(std::shared_ptr<Engine> engine, std::string name, NewTask input) {
    auto key = resolve_task_site(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    const std::uint64_t now = task_now(*engine);
    // All cleaning happens before the store call, so refused input never reaches it. The first
    // failure is the one answered, in the order title, notes, tags, adder, list key.
    auto title = clean_title(input.title);
    if (!title) co_return refuse(title.error());
    auto notes = clean_notes(input.notes);
    if (!notes) co_return refuse(notes.error());
    auto tags = clean_tags(input.tags);
    if (!tags) co_return refuse(tags.error());
    auto who = clean_who(input.added_by);
    if (!who) co_return refuse(who.error());
    if (auto c = check_list_key(*key); !c) co_return refuse(c.error());
    // Assembled from the cleaned parts, so nothing from `input` but the priority is stored as it
    // came. The values follow the field order of `NewTask`.
    NewTask clean{std::move(*title), std::move(*notes), std::move(*tags), std::move(*who), input.priority};
    auto work = [key = *key, clean = std::move(clean), now](auto& where) {
        return insert_task(where, key, clean, now);
    };
    auto added = co_await on_store<Task>(engine, std::move(work));
    if (!added) co_return refuse(added.error());
    publish(*engine, *key);
    co_return std::move(*added);
}

Op<Task> update_task(std::shared_ptr<Engine> engine, std::string name, std::string id, TaskPatch patch) {
    auto key = resolve_task_site(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // A patch that names nobody counts as made by "you", which also exempts it from the review
    // rule below.
    std::string actor = patch.by.value_or("you");
    Finishing finishing = Finishing::none;
    // `status` outranks `done`: the flag counts only when no status is given, so `done` set to
    // true beside a status other than review or done doesn't ask to finish.
    const bool asks_finish = patch.status == TaskStatus::review || patch.status == TaskStatus::done ||
                             (!patch.status && patch.done == true);
    if (!is_you(actor) && asks_finish) {
        bool review_on = tasks_snapshot(*engine).review_agent_work;
        // With agent review on, an agent that asks for done gets review, while a chat still gets
        // done. With it off, even an agent that asks for review gets done.
        finishing = review_on && !is_chat(actor) ? Finishing::review : Finishing::done;
        auto agent = clean_agent_name(actor);
        if (!agent) co_return refuse(agent.error());
        actor = *agent;
        // Cleared so that the patch carries no status of its own; `finishing` alone now decides
        // where the task ends up.
        patch.status.reset();
        patch.done.reset();
    }
    const std::uint64_t now = task_now(*engine);
    // Each field is cleaned only if the patch has it, so an absent one stays absent and is not
    // mistaken for an empty value.
    if (patch.title) {
        auto t = clean_title(*patch.title);
        if (!t) co_return refuse(t.error());
        patch.title = *t;
    }
    if (patch.notes) {
        auto n = clean_notes(*patch.notes);
        if (!n) co_return refuse(n.error());
        patch.notes = *n;
    }
    if (patch.tags) {
        auto t = clean_tags(*patch.tags);
        if (!t) co_return refuse(t.error());
        patch.tags = *t;
    }
    auto who = clean_who(actor);
    if (!who) co_return refuse(who.error());
    if (auto c = check_list_key(*key); !c) co_return refuse(c.error());
    auto change = patch_change(std::move(patch), *who, finishing);
    auto changed = co_await change_task(engine, *key, id, now, true, std::move(change));
    // Runs only when someone other than "you" asked to finish. If that led straight to done,
    // `notify_review` sees the status and stays silent.
    if (changed && finishing != Finishing::none) notify_review(*engine, *key, *changed);
    co_return changed;
}

Op<Task> claim_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                    std::optional<std::uint64_t> seconds) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    const std::uint64_t now = task_now(*engine);
    // The cap is applied before the seconds become milliseconds, so the product can't exceed
    // 86400000 however large the request is.
    const std::uint64_t length = std::min(seconds.value_or(default_claim_seconds), max_claim_seconds);
    // No length gives `now` + 300000, and 100000 seconds is cut to `now` + 86400000. A length of 0
    // becomes one second, so the claim still ends later than it starts.
    const std::uint64_t until = now + (length == 0 ? 1000 : length * 1000);
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    auto change = claim_change(*who, until);
    co_return co_await change_task(engine, *resolved, id, now, true, std::move(change));
}

Op<Task> release_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                      std::optional<std::string> note) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    // A missing note takes the same path as a given one, so `release_change` gets a text either
    // way.
    auto text = clean_limited(note.value_or(""), "a note", max_note_chars, "");
    if (!text) co_return refuse(text.error());
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    const std::uint64_t now = task_now(*engine);
    auto change = release_change(*who, *text);
    co_return co_await change_task(engine, *resolved, id, now, false, std::move(change));
}

Op<Task> block_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                    std::string reason) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    auto text = clean_limited(reason, "the reason", max_reason_chars, "Say why the task is blocked.");
    if (!text) co_return refuse(text.error());
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    const std::uint64_t now = task_now(*engine);
    auto change = block_change(*who, *text);
    auto blocked = co_await change_task(engine, *resolved, id, now, false, std::move(change));
    // Only a block by someone else is news to the user. The cleaned reason becomes the detail
    // line, and the title comes from the stored task.
    if (blocked && !is_you(*who)) {
        engine::raise_notification(*engine,
                                   task_notification(*resolved, blocked->id, "task-blocked",
                                                     engine::NotificationLamp::fail,
                                                     fmt::format("{} is blocked on \u201c{}\u201d", *who, blocked->title),
                                                     *text));
    }
    co_return blocked;
}

Op<Task> add_task_note(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                       std::string text) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    // Notes need the database, so this is refused here, before `on_store` could fall back to the
    // list files.
    if (!store_of(*engine)) {
        co_return refuse(TaskError::invalid("Activity needs Quenlo's database, which couldn't be opened. Restart "
                                            "Quenlo; if it keeps failing, see Troubleshooting."));
    }
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    auto note = clean_limited(text, "a note", max_note_chars, "A note needs some text.");
    if (!note) co_return refuse(note.error());
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    const std::uint64_t now = task_now(*engine);
    auto change = note_change(*who, *note);
    co_return co_await change_task(engine, *resolved, id, now, false, std::move(change));
}

Op<Task> review_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                     std::string summary, std::optional<std::string> workspace) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    // One snapshot serves both the workspace search and the review setting, so a settings change
    // in the middle can't mix old and new values.
    const auto settings = config_snapshot(*engine);
    std::optional<std::string> kept;
    // A blank workspace counts as none given.
    if (workspace && !trim(*workspace).empty()) {
        std::string wanted(trim(*workspace));
        for (const auto& w : settings.workspaces) {
            // Either the workspace's name or its branch matches, but the name is what is kept: for
            // a workspace "shop-fix" on branch "fix", asking for "fix" keeps "shop-fix".
            // Workspaces of other sites are passed over.
            if (w.parent == *resolved && (w.name == wanted || w.branch == wanted)) kept = w.name;
        }
        // A workspace that was asked for but not found refuses the review rather than being
        // dropped silently.
        if (!kept) {
            co_return refuse(TaskError::invalid(
                fmt::format("No branch workspace {} for {}.", wanted, list_display_name(*resolved))));
        }
    }
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    auto text = clean_limited(summary, "the summary", max_note_chars, "Say what was done in the summary.");
    if (!text) co_return refuse(text.error());
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    const std::uint64_t now = task_now(*engine);
    auto change = review_change(*who, *text, kept, settings.tasks->review_agent_work);
    auto reviewed = co_await change_task(engine, *resolved, id, now, false, std::move(change));
    // Decided from the task as stored, not from the setting, so a change that ended anywhere but
    // in review raises nothing.
    if (reviewed) notify_review(*engine, *resolved, *reviewed);
    co_return reviewed;
}

// Takes no caller name: the note is all the change gets. No notification is raised, so the event
// from `change_task` is the only signal.
Op<Task> send_back_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string note) {
    auto resolved = resolve_task_site(*engine, name);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto text = clean_limited(note, "a note", max_note_chars, "Say what to change when you send it back.");
    if (!text) co_return refuse(text.error());
    if (auto c = check_list_key(*resolved); !c) co_return refuse(c.error());
    const std::uint64_t now = task_now(*engine);
    auto change = send_back_change(*text);
    co_return co_await change_task(engine, *resolved, id, now, true, std::move(change));
}

Op<void> delete_task(std::shared_ptr<Engine> engine, std::string name, std::string id) {
    auto key = list_key(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    const std::uint64_t now = task_now(*engine);
    auto change = delete_change();
    // Deleting runs as an ordinary change to the task, which is what leaves room for
    // `restore_tasks` until the purge.
    auto deleted = co_await change_task(engine, *key, id, now, false, std::move(change));
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // Awaiting this only starts the timer. It passes the same `now` the deletion used, so the
    // purge's cutoff matches this deletion.
    co_await spawn_delayed_purge(engine, now);
    co_return engine::EngineResult<void>{};
}

Op<std::uint64_t> delete_archived_tasks(std::shared_ptr<Engine> engine, std::string name) {
    auto key = list_key(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto work = [key = *key](auto& where) { return stored(delete_archived(where, key)); };
    auto removed = co_await on_store<std::uint64_t>(engine, std::move(work));
    if (!removed) co_return refuse(removed.error());
    // The event goes out even when nothing was removed and the count is 0.
    publish(*engine, *key);
    co_return *removed;
}

Op<void> reorder_tasks(std::shared_ptr<Engine> engine, std::string name, std::vector<std::string> ids) {
    auto key = list_key(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // The whole order goes over in one job rather than one per task, so the list gets a single
    // answer and a single event.
    auto work = [key = *key, ids = std::move(ids)](auto& where) { return reorder_list(where, key, ids); };
    auto done = co_await on_store<void>(engine, std::move(work));
    if (!done) co_return refuse(done.error());
    publish(*engine, *key);
    co_return engine::EngineResult<void>{};
}

Op<std::vector<Task>> move_tasks(std::shared_ptr<Engine> engine, std::string from, std::vector<std::string> ids,
                                 std::string to) {
    auto source = resolve_task_site(*engine, from);
    if (!source) co_return std::unexpected(std::move(source.error()));
    auto target = resolve_task_site(*engine, to);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const std::uint64_t now = task_now(*engine);
    // Compares resolved keys, so "" and "@general" count as the same list.
    if (*source == *target) co_return refuse(TaskError::invalid("Those tasks are already in that list."));
    if (ids.empty()) co_return refuse(TaskError::invalid("Choose the tasks to move."));
    if (auto c = check_list_key(*source); !c) co_return refuse(c.error());
    if (auto c = check_list_key(*target); !c) co_return refuse(c.error());
    auto work = [from = *source, to = *target, ids = std::move(ids), now](auto& where) {
        return move_list_tasks(where, from, to, ids, now);
    };
    auto moved = co_await on_store<std::vector<Task>>(engine, std::move(work));
    if (!moved) co_return refuse(moved.error());
    // Both lists changed, so each gets its own event. That is why the closure copies the two keys
    // instead of moving them.
    publish(*engine, *source);
    publish(*engine, *target);
    co_return std::move(*moved);
}

Op<std::vector<ChangedTask>> bulk_change_tasks(std::shared_ptr<Engine> engine, std::vector<BulkRequest> items,
                                               std::string by) {
    std::vector<BulkItem> resolved;
    // Every name is resolved before the store is touched, so one unknown site refuses the whole
    // request with nothing changed. The ids are moved out of `items` here; only `remove` is read
    // from it afterwards.
    for (BulkRequest& item : items) {
        auto key = list_key(*engine, item.site);
        if (!key) co_return std::unexpected(std::move(key.error()));
        resolved.push_back({*key, std::move(item.id), item.status, item.priority, item.remove});
    }
    auto who = clean_who(by);
    if (!who) co_return refuse(who.error());
    const std::uint64_t now = task_now(*engine);
    auto work = [items = std::move(resolved), who = *who, now](auto& where) {
        return run_bulk_change(where, items, who, now);
    };
    auto changed = co_await on_store<std::vector<ChangedTask>>(engine, std::move(work));
    if (!changed) co_return refuse(changed.error());
    std::vector<std::string> keys;
    bool removed = false;
    for (const ChangedTask& c : *changed) {
        // One event per list however many of its tasks changed, in the order first met: sites a,
        // b, a give a, b.
        if (std::find(keys.begin(), keys.end(), c.site) == keys.end()) keys.push_back(c.site);
    }
    for (const BulkRequest& item : items) removed = removed || item.remove;
    for (const std::string& k : keys) publish(*engine, k);
    // A single purge covers all the removals of the request, as they share one `now`.
    if (removed) {
        co_await spawn_delayed_purge(engine, now);
    }
    co_return std::move(*changed);
}

Op<std::vector<Task>> restore_tasks(std::shared_ptr<Engine> engine, std::vector<TaskRef> refs) {
    for (TaskRef& ref : refs) {
        auto key = list_key(*engine, ref.site);
        if (!key) co_return std::unexpected(std::move(key.error()));
        // The name is replaced by its key in place, so the store and the events below both work
        // with the resolved form.
        ref.site = *key;
    }
    const std::uint64_t now = task_now(*engine);
    auto work = [refs, now](auto& where) { return restore_deleted(where, refs, now); };
    auto restored = co_await on_store<std::vector<Task>>(engine, std::move(work));
    if (!restored) co_return refuse(restored.error());
    std::vector<std::string> keys;
    for (const TaskRef& r : refs) {
        // The events go to the lists that were asked for, not to those found in the answer. The
        // closure copies `refs` because they are still needed here.
        if (std::find(keys.begin(), keys.end(), r.site) == keys.end()) keys.push_back(r.site);
    }
    for (const std::string& k : keys) publish(*engine, k);
    co_return std::move(*restored);
}

Op<void> set_list_agents(std::shared_ptr<Engine> engine, std::string name, bool enabled) {
    auto key = list_key(*engine, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto work = [key = *key, enabled](auto& where) {
        // Picks the store's overload by the type of `where`; this coroutine takes an engine first,
        // so the call doesn't come back to it.
        return stored(tasks::set_list_agents(where, key, enabled));
    };
    auto done = co_await on_store<void>(engine, std::move(work));
    if (!done) co_return refuse(done.error());
    publish(*engine, *key);
    co_return engine::EngineResult<void>{};
}

std::uint64_t local_day_start(std::uint64_t now, std::int64_t offset_minutes) {
    constexpr std::int64_t day_ms = 86400000;
    // Shifts the time into the zone's own clock, so that a plain division by the day length finds
    // the local day. With `now` 90000000 and 120 minutes, local is 97200000, day 1, and shifting
    // back gives 79200000.
    const std::int64_t local = store::sqlite::clamp_to_int64(now) + offset_minutes * 60000;
    std::int64_t day = local / day_ms;
    // Division rounds towards zero, so a time before the epoch lands a day too late. With `now` 0
    // and -60 minutes, local is -3600000 and the quotient 0, but the day is -1.
    if (local % day_ms < 0) --day;
    const std::int64_t since = day * day_ms - offset_minutes * 60000;
    // In that example the day starts at -82800000, which an unsigned time can't hold, so it
    // becomes 0.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::vector<AgentDay> count_agent_days(const AgentsTodayRows& rows, std::uint64_t now) {
    std::vector<AgentDay> agents;
    // Finds the agent's row or adds one, named by the first spelling met, trimmed. The returned
    // reference dies when a later call grows the vector, so use it before calling again.
    auto agent_for = [&agents](const std::string& by) -> AgentDay& {
        for (auto& a : agents)
            if (same_agent(a.name, by)) return a;
        agents.push_back({std::string(trim_unicode_space(by))});
        return agents.back();
    };
    for (const auto& row : rows.rows) {
        if (is_you(row.by)) continue;
        AgentDay& a = agent_for(row.by);
        // Done for every kind of entry, even those not counted below, so an agent whose entries
        // are all of other kinds still appears, with zero counts.
        a.last_ms = std::max(a.last_ms, store::sqlite::clamp_to_int64(row.at_ms));
        switch (row.kind) {
        case EventKind::claimed: ++a.claimed; break;
        case EventKind::blocked: ++a.blocked; break;
        case EventKind::review: ++a.review; break;
        case EventKind::done: ++a.done; break;
        default: break;
        }
    }
    for (const auto& task : rows.claims) {
        // The live-claim test has to come first, since `claimed_by` is dereferenced on the
        // strength of it.
        if (!has_live_claim(task, now) || is_you(*task.claimed_by)) continue;
        // An agent known only from a claim made before today gets its row here with `last_ms` 0,
        // and so sorts behind those with entries.
        ++agent_for(*task.claimed_by).working;
    }
    // Stable, so agents with the same latest time keep the order in which they were first met.
    std::stable_sort(agents.begin(), agents.end(),
                     [](const AgentDay& a, const AgentDay& b) { return a.last_ms > b.last_ms; });
    return agents;
}

asio::awaitable<std::vector<AgentDay>> agents_today(std::shared_ptr<Engine> engine) {
    const std::uint64_t now = task_now(*engine);
    // The zone's offset is read afresh: on Linux that is a cheap library call, nothing to wait for.
    std::int64_t offset_minutes = 0;
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    // `tm_gmtoff` is in seconds east of UTC, so 7200 becomes 120 minutes. If the conversion fails,
    // the offset stays 0 and the day is counted in UTC.
    if (localtime_r(&seconds, &local)) offset_minutes = local.tm_gmtoff / 60;
    const std::uint64_t since = local_day_start(now, offset_minutes);
    auto work = [since, now](auto& where) { return read_back(agents_today_rows(where, since, now)); };
    auto rows = co_await on_store<AgentsTodayRows>(engine, std::move(work));
    if (!rows) {
        log::warn("wyveld", "couldn't count what agents did today", {{"error", rows.error().message()}});
        co_return std::vector<AgentDay>{};
    }
    co_return count_agent_days(*rows, now);
}

Op<config::TaskSettings> set_task_settings(std::shared_ptr<Engine> engine, config::TaskSettings settings) {
    // Checked before anything is saved, so a refused value leaves the settings as they were.
    if (settings.archive_done_days > 3650) {
        co_return refuse(TaskError::invalid(fmt::format("Archive done tasks after 0 to {} days; 0 never archives them.",
                                                        group_digits(3650))));
    }
    auto change = [&settings](config::Config& c) { c.tasks = settings; };
    auto saved = engine::change_settings(*engine, change);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    engine::emit_state_changed(*engine);
    // Archives at once, so a shorter limit shows without waiting for the next pass. A failure
    // there is only logged, and the saved settings are still answered.
    co_await archive_done_tasks(engine, task_now(*engine));
    co_return tasks_snapshot(*engine);
}

asio::awaitable<void> end_expired_task_claims(std::shared_ptr<Engine> engine, std::uint64_t now) {
    auto work = [now](auto& where) { return stored(end_expired_claims(where, now)); };
    auto ended = co_await on_store<std::vector<EndedClaim>>(engine, std::move(work));
    if (!ended) {
        log::warn("wyveld", "couldn't end the task claims that ran out",
                  {{"error", ended.error().message()}});
        co_return;
    }
    // Several claims can end in one list, so its event is sent once, while each ended claim gets
    // its own notification below.
    std::vector<std::string> keys;
    for (const EndedClaim& c : *ended) {
        if (std::find(keys.begin(), keys.end(), c.key) == keys.end()) keys.push_back(c.key);
    }
    for (const std::string& k : keys) publish(*engine, k);
    for (const EndedClaim& c : *ended) {
        engine::raise_notification(
            *engine, task_notification(c.key, c.task.id, "task-claim", engine::NotificationLamp::off,
                                       fmt::format("{}'s claim on \u201c{}\u201d ran out", c.by, c.task.title),
                                       "It's open to agents again"));
    }
}

asio::awaitable<void> archive_done_tasks(std::shared_ptr<Engine> engine, std::uint64_t now) {
    const std::uint64_t days = tasks_snapshot(*engine).archive_done_days;
    // 0 turns archiving off; without this return the cutoff would be `now` and every done task
    // would qualify.
    if (days == 0) co_return;
    const std::uint64_t span = days * 86400000ULL;
    // Seven days make a span of 604800000. If the clock reads less than the span, the subtraction
    // would wrap to a far future time, so the cutoff is 0 instead.
    const std::uint64_t cutoff = now > span ? now - span : 0;
    auto work = [cutoff, now](auto& where) { return stored(archive_done(where, cutoff, now)); };
    auto sites = co_await on_store<std::vector<std::string>>(engine, std::move(work));
    if (!sites) {
        log::warn("wyveld", "couldn't archive done tasks", {{"error", sites.error().message()}});
        co_return;
    }
    std::vector<std::string> keys;
    for (const std::string& s : *sites) {
        // The store may name a list more than once, yet each gets a single event.
        if (std::find(keys.begin(), keys.end(), s) == keys.end()) keys.push_back(s);
    }
    for (const std::string& k : keys) publish(*engine, k);
}

asio::awaitable<void> purge_tasks(std::shared_ptr<Engine> engine, std::uint64_t cutoff) {
    auto work = [cutoff](auto& where) { return stored(purge_deleted_tasks(where, cutoff)); };
    auto purged = co_await on_store<std::uint64_t>(engine, std::move(work));
    // No event is published: the lists got theirs when the tasks were deleted. A failure is only
    // logged, and the next pass tries again.
    if (!purged) log::warn("wyveld", "couldn't purge deleted tasks", {{"error", purged.error().message()}});
}

asio::awaitable<void> task_sweep_step(std::shared_ptr<Engine> engine, std::uint64_t now) {
    co_await end_expired_task_claims(engine, now);
    // Catches deletions whose own delayed purge never ran, for instance because the process
    // stopped during the pause. A clock below the undo window gives 0 rather than wrapping.
    co_await purge_tasks(engine, now > undo_window_ms ? now - undo_window_ms : 0);
}

asio::awaitable<void> task_upkeep(std::shared_ptr<Engine> engine, std::uint64_t now) {
    // Ending claims is left to the sweep, which runs whether or not there is a database.
    co_await archive_done_tasks(engine, now);
    co_await purge_tasks(engine, now > undo_window_ms ? now - undo_window_ms : 0);
}

asio::awaitable<void> run_task_sweep(std::weak_ptr<Engine> weak) {
    std::chrono::milliseconds since_archive{0};
    bool first = true;
    for (;;) {
        std::chrono::milliseconds pause{15000};
        {
            // The strong pointer lives only inside this block, so the loop doesn't hold the engine
            // during the sleep and can notice on the next round that it is gone.
            auto engine = weak.lock();
            if (!engine || !tasks_of(*engine)) co_return;
            pause = tasks_of(*engine)->sweep_pause;
            // With the database the store's upkeep archives; the list files have only this sweep.
            const bool archive = !store_of(*engine) && (first || since_archive >= tasks_of(*engine)->archive_pause);
            // Reset before the work, so an archive pass that fails waits a full `archive_pause`
            // instead of being retried each round. With pauses of 15 and 60 seconds, the first
            // pass archives and then every fourth one.
            if (archive) since_archive = std::chrono::milliseconds{0};
            first = false;
            // A pass that throws must not end the sweep: claims would never run out again.
            try {
                // Read afresh in each pass, as the loop lives as long as the engine.
                const std::uint64_t now = task_now(*engine);
                co_await task_sweep_step(engine, now);
                if (archive) co_await archive_done_tasks(engine, now);
            } catch (const std::exception& e) {
                log::warn("wyveld", "the task sweep stopped", {{"error", e.what()}});
            }
        }
        co_await sleep_for(pause);
        // Adds up the pauses only; the time the passes themselves take isn't counted.
        since_archive += pause;
    }
}

} // namespace wyvel::tasks
