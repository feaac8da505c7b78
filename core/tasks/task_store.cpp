/*
 * Keeps the task lists in SQLite and carries out the changes to them. A change to one task goes
 * through run_task_change, which loads the task and a ChangeContext in a transaction, hands both
 * to a function built by a factory such as claim_change or patch_change, then writes the row and
 * its events and commits. Bulk changes, moves and sweeps open transactions of their own. Deleting
 * through delete_change or a bulk change just sets deleted_ms, which restore_deleted can lift
 * until purge_deleted_tasks removes the row. Tasks meant for display pass through as_shown with
 * the ids of the list's deleted tasks.
 */
#include "core/tasks/task_store.hpp"

#include "core/codec/json_codec.hpp"
#include "core/store/store_error.hpp"
#include "core/store/records/task_rows.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace wyvel::tasks {

namespace {

using sqlite::SqliteError;
using sqlite::sql_fail;
using sqlite::Statement;

// The order is a contract with task_from_row, which reads by number: id is 0 and updated_ms is 24.
// A column added or moved here needs the same change there, or values land in the wrong fields.
constexpr std::string_view columns =
    "id, title, notes, done, position, claimed_by, claimed_until_ms, done_by, done_at_ms, created_ms, after_ids, "
    "status, priority, tags, blocked_by, blocked_reason, blocked_ms, added_by, review_by, review_summary, review_ms, "
    "review_workspace, archived_ms, deleted_ms, updated_ms";

// Wraps a database failure for the operations that change tasks. read_task_detail uses
// TaskError::read instead.
TaskError store_error(SqliteError e) { return TaskError::store(store::StoreError::from(std::move(e))); }

// Splits the comma-joined text in which waits and tags are stored. Empty pieces are skipped, so
// "3,,5" gives 3 and 5, and an empty text gives an empty list rather than one empty id.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Adds without wrapping. The test compares a with max - b, because a + b itself could already have
// overflowed; a sum past the end stays at the largest value. The updated_ms steps rely on this to
// avoid falling back to 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Reads one column into out unless an earlier read has failed. The first failure is kept and turns
// the later calls into no-ops, so a caller can read a whole row and check once at the end.
template <class T>
bool take(const Statement& stmt, int column, T& out, std::optional<SqliteError>& failure) {
    if (failure) return false;
    auto v = stmt.get<T>(column);
    if (!v) {
        failure = std::move(v.error());
        return false;
    }
    out = std::move(*v);
    return true;
}

// Finds the enumerator whose name is exactly the given text, letter case included, or answers
// nothing. The stored words are therefore the C++ names: renaming an enumerator makes rows that
// hold the old word unreadable.
template <class E>
std::optional<E> enum_from(std::string_view text) {
    std::optional<E> out;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (text == d.name) out = d.value;
    });
    return out;
}

// Builds a Task from the current row of a statement that selects `columns`. `first` is the number
// of the column where they begin, for a query that puts others in front.
SqlResult<Task> task_from_row(const Statement& s, int first = 0) {
    Task t;
    std::optional<SqliteError> f;
    std::string after, status, priority, tags;
    std::optional<std::string> blocked_by, blocked_reason, review_by, review_summary;
    std::optional<std::uint64_t> blocked_ms, review_ms;
    take(s, first + 0, t.id, f);
    take(s, first + 1, t.title, f);
    take(s, first + 2, t.notes, f);
    take(s, first + 3, t.done, f);
    take(s, first + 4, t.order, f);
    take(s, first + 5, t.claimed_by, f);
    take(s, first + 6, t.claimed_until_ms, f);
    take(s, first + 7, t.done_by, f);
    take(s, first + 8, t.done_at_ms, f);
    take(s, first + 9, t.created_ms, f);
    take(s, first + 10, after, f);
    take(s, first + 11, status, f);
    take(s, first + 12, priority, f);
    take(s, first + 13, tags, f);
    take(s, first + 14, blocked_by, f);
    take(s, first + 15, blocked_reason, f);
    take(s, first + 16, blocked_ms, f);
    take(s, first + 17, t.added_by, f);
    take(s, first + 18, review_by, f);
    take(s, first + 19, review_summary, f);
    take(s, first + 20, review_ms, f);
    // The review is created here so that its workspace has somewhere to be read into. Whether the
    // task really has a review is settled below by review_by; without it the record is dropped
    // again.
    take(s, first + 21, t.review.emplace().workspace, f);
    take(s, first + 22, t.archived_ms, f);
    take(s, first + 23, t.deleted_ms, f);
    take(s, first + 24, t.updated_ms, f);
    if (f) return sql_fail(std::move(*f));
    auto st = enum_from<TaskStatus>(status);
    auto pr = enum_from<TaskPriority>(priority);
    // An unknown word fails the read instead of falling back to a default, which the next write of
    // the task would then store for good.
    if (!st || !pr) {
        return sql_fail(SqliteError::own(SqliteError::Fault::column_type,
                                         fmt::format("invalid task status or priority `{}`/`{}`", status, priority)));
    }
    t.status = *st;
    t.priority = *pr;
    t.after = split_list(after);
    t.tags = split_list(tags);
    // blocked_by alone decides whether there is a block. A missing reason or time becomes an empty
    // text or 0.
    if (blocked_by) t.blocked = store::Blocked{*blocked_by, blocked_reason.value_or(""), blocked_ms.value_or(0)};
    if (review_by) {
        t.review->by = *review_by;
        t.review->summary = review_summary.value_or("");
        t.review->at_ms = review_ms.value_or(0);
    } else {
        t.review.reset();
    }
    return t;
}

// Runs a query whose result columns are `columns` and gathers the rows. A failure in binding,
// stepping or decoding gives up the whole result, so callers don't get a partial list.
template <class... A>
SqlResult<std::vector<Task>> select_tasks(Connection& conn, const std::string& sql, const A&... args) {
    auto stmt = conn.cached(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(args...); !b) return sql_fail(std::move(b.error()));
    std::vector<Task> out;
    // step answers true while there is a row to read and false at the end, which is the normal way
    // out.
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return sql_fail(std::move(row.error()));
        if (!*row) return out;
        auto task = task_from_row(**stmt);
        if (!task) return sql_fail(std::move(task.error()));
        out.push_back(std::move(*task));
    }
}

std::vector<std::string> ids_of(const std::vector<Task>& tasks) {
    std::vector<std::string> out;
    for (const Task& t : tasks) out.push_back(t.id);
    return out;
}

// Saves a task and brings the store's error back to SqliteError, which the callers here work with.
// An error that came from SQLite keeps its details; another kind is carried over as its text.
// Callers pass replace as false for a task new to the list and true for one they have read from
// it.
SqlStatus write_row(Connection& conn, std::string_view key, const Task& task, bool replace) {
    auto s = store::upsert_task_row(conn, key, task, replace);
    if (!s) {
        if (s.error().kind == store::StoreError::Kind::sqlite) return sql_fail(s.error().sqlite);
        return sql_fail(SqliteError::own(SqliteError::Fault::sqlite, s.error().text()));
    }
    return {};
}

// Count, next number and next position of a list, its row made first.
struct ListHead {
    std::uint64_t count = 0;
    std::uint64_t next_id = 1;
    std::int64_t next_position = 0;
};
// Makes sure the list has its row, then reads the three numbers needed to add a task. The insert
// does nothing when the row exists, so an existing list keeps its counter and its agent switch.
SqlResult<ListHead> list_head(Connection& conn, const std::string& key, std::int64_t first_position) {
    if (auto r = conn.execute("INSERT INTO task_lists (site) VALUES (?1) ON CONFLICT (site) DO NOTHING", key); !r)
        return sql_fail(std::move(r.error()));
    // The count has no filter, so archived and deleted tasks fill the list too. The position is
    // one past the highest, or first_position for a list without tasks: positions 2 and 7 give 8,
    // and an empty list gives 0 for insert_task and 1 for move_list_tasks.
    auto stmt = conn.cached("SELECT (SELECT COUNT(*) FROM tasks WHERE site = ?1), (SELECT next_id FROM task_lists "
                            "WHERE site = ?1), (SELECT COALESCE(MAX(position) + 1, ?2) FROM tasks WHERE site = ?1)");
    if (!stmt) return sql_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(key, first_position); !b) return sql_fail(std::move(b.error()));
    auto row = (*stmt)->step();
    if (!row) return sql_fail(std::move(row.error()));
    ListHead head;
    std::optional<SqliteError> f;
    take(**stmt, 0, head.count, f);
    take(**stmt, 1, head.next_id, f);
    take(**stmt, 2, head.next_position, f);
    if (f) return sql_fail(std::move(*f));
    // Numbering starts at 1 even if the stored counter is 0.
    head.next_id = std::max<std::uint64_t>(head.next_id, 1);
    return head;
}

// Removes the given ids from the waits of the list's tasks and writes back those that changed.
SqlStatus drop_waits_in_list(Connection& conn, const std::string& key, const std::set<std::string>& removed) {
    // Deleted tasks are included on purpose of the query having no deleted_ms test: one that is
    // restored later must not come back waiting for an id whose row is gone. The rows are gathered
    // before the first write below.
    auto waiting = select_tasks(conn, fmt::format("SELECT {} FROM tasks WHERE site = ?1 AND after_ids != ''", columns),
                                key);
    if (!waiting) return sql_fail(std::move(waiting.error()));
    for (Task& t : *waiting) {
        auto before = t.after.size();
        std::erase_if(t.after, [&](const std::string& id) { return removed.contains(id); });
        // A task that waited for none of the removed ids is left unwritten.
        if (t.after.size() == before) continue;
        if (auto w = write_row(conn, key, t, true); !w) return w;
    }
    return {};
}

} // namespace

// Finds one task by its id within the list, since ids are numbered per list. Deleted tasks are
// found as well, which restore_deleted needs; other callers must look at deleted_ms themselves.
SqlResult<std::optional<Task>> select_task_row(Connection& conn, std::string_view key, std::string_view id) {
    auto rows = select_tasks(conn, fmt::format("SELECT {} FROM tasks WHERE site = ?1 AND id = ?2", columns), key, id);
    if (!rows) return sql_fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<Task>{};
    return std::optional<Task>(std::move(rows->front()));
}

// Reads the tasks that aren't deleted, in board order. with_archived is bound as ?2: when true it
// makes the bracket true for every row, and when false archived tasks drop out. Tasks at the same
// position go by their creation time.
SqlResult<std::vector<Task>> select_list_tasks(Connection& conn, std::string_view key, bool with_archived) {
    return select_tasks(conn,
                        fmt::format("SELECT {} FROM tasks WHERE site = ?1 AND deleted_ms IS NULL AND (?2 OR archived_ms "
                                    "IS NULL) ORDER BY position, created_ms",
                                    columns),
                        key, with_archived);
}

SqlResult<std::vector<Task>> select_deleted_tasks(Connection& conn, std::string_view key) {
    return select_tasks(conn, fmt::format("SELECT {} FROM tasks WHERE site = ?1 AND deleted_ms IS NOT NULL", columns),
                        key);
}

// A list without a row in task_lists counts as open to agents, so the switch has to be stored
// before it can keep them out.
SqlResult<bool> select_list_agents(Connection& conn, std::string_view key) {
    auto v = conn.query_optional<bool>("SELECT agents FROM task_lists WHERE site = ?1", key);
    if (!v) return sql_fail(std::move(v.error()));
    return v->value_or(true);
}

// Puts a list together for display: its tasks, the agent switch and the number of archived tasks.
// That number is counted apart from the tasks, so it is right even when with_archived leaves them
// out.
SqlResult<SiteTasks> read_board(Connection& conn, std::string key, bool with_archived, std::uint64_t now) {
    auto live = select_list_tasks(conn, key, with_archived);
    if (!live) return sql_fail(std::move(live.error()));
    auto agents = select_list_agents(conn, key);
    if (!agents) return sql_fail(std::move(agents.error()));
    auto archived = conn.query_value<std::uint64_t>(
        "SELECT COUNT(*) FROM tasks WHERE site = ?1 AND archived_ms IS NOT NULL AND deleted_ms IS NULL", key);
    if (!archived) return sql_fail(std::move(archived.error()));
    auto deleted = select_deleted_tasks(conn, key);
    if (!deleted) return sql_fail(std::move(deleted.error()));
    // as_shown needs these ids to hide waits on deleted tasks, so they are read before the tasks
    // are converted.
    auto deleted_ids = ids_of(*deleted);
    SiteTasks board{std::move(key), *agents, {}, *archived};
    for (Task& t : *live) board.tasks.push_back(as_shown(std::move(t), deleted_ids, now));
    std::stable_sort(board.tasks.begin(), board.tasks.end(), [](const Task& a, const Task& b) {
        return std::tie(a.order, a.created_ms) < std::tie(b.order, b.created_ms);
    });
    return board;
}

// Reads the boards in the order of the keys. One that fails ends the call with its error, without
// the boards already read.
SqlResult<std::vector<SiteTasks>> read_all_boards(Connection& conn, const std::vector<std::string>& keys,
                                                  bool with_archived, std::uint64_t now) {
    std::vector<SiteTasks> out;
    for (const std::string& key : keys) {
        auto board = read_board(conn, key, with_archived, now);
        if (!board) return sql_fail(std::move(board.error()));
        out.push_back(std::move(*board));
    }
    return out;
}

// Gathers one task with its steps and its recent activity. A deleted task gets the same answer as
// one that doesn't exist, although its row may still be there for an undo.
TaskResult<TaskDetail> read_task_detail(Connection& conn, const std::string& key, const std::string& id,
                                        std::uint64_t now) {
    auto row = select_task_row(conn, key, id);
    if (!row) return task_fail(TaskError::read(store::StoreError::from(std::move(row.error()))));
    if (!*row || (*row)->deleted_ms) return task_fail(TaskError::not_found(key, id));
    auto activity = read_task_activity(conn, key, id, detail_activity_limit);
    if (!activity) return task_fail(TaskError::read(store::StoreError::from(std::move(activity.error()))));
    auto deleted = select_deleted_tasks(conn, key);
    if (!deleted) return task_fail(TaskError::read(store::StoreError::from(std::move(deleted.error()))));
    TaskDetail detail;
    detail.task = as_shown(std::move(**row), ids_of(*deleted), now);
    // The steps come from the notes of the task just placed in the detail, so this has to follow
    // the line above, which moves the row out.
    detail.steps = parse_steps(detail.task.notes);
    detail.activity = std::move(*activity);
    return detail;
}

// Adds a task at the end of the list under the next free number. The switch, the count, the row,
// its "added" entry and the new counter share one transaction, so a failure midway uses up no
// number. The fields are stored as given; cleaning them is the caller's part.
TaskResult<Task> insert_task(Connection& conn, const std::string& key, const NewTask& input, std::uint64_t now) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    // This is an exact comparison, so the name must already be in the form clean_who gives: "You"
    // would be treated as an agent.
    if (input.added_by != "you") {
        auto agents = select_list_agents(conn, key);
        if (!agents) return task_fail(store_error(std::move(agents.error())));
        if (!*agents) return task_fail(TaskError::agents_off(key));
    }
    auto head = list_head(conn, key, 0);
    if (!head) return task_fail(store_error(std::move(head.error())));
    // The limit counts archived and deleted tasks: at 999 rows one more fits, at 1000 it is
    // refused.
    if (head->count >= max_tasks_per_list) return task_fail(too_many_tasks(key));
    Task task;
    task.id = std::to_string(head->next_id);
    task.title = input.title;
    task.notes = input.notes;
    task.order = head->next_position;
    task.created_ms = task.updated_ms = now;
    task.priority = input.priority;
    task.tags = input.tags;
    task.added_by = input.added_by;
    if (auto w = write_row(conn, key, task, false); !w) return task_fail(store_error(std::move(w.error())));
    if (auto e = add_task_event(conn, key, task.id, {{0, task.added_by, EventKind::added, ""}}, now); !e)
        return task_fail(store_error(std::move(e.error())));
    // The counter moves past the number just used and isn't lowered when a task goes away, so ids
    // aren't handed out twice while the list's row stands.
    if (auto r = conn.execute("UPDATE task_lists SET next_id = ?2 WHERE site = ?1", key, head->next_id + 1); !r)
        return task_fail(store_error(std::move(r.error())));
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    return task;
}

// The frame around a change to one task. The change function gets a copy of the task and may alter
// it freely: if it refuses, the copy is dropped and nothing is written. needs_list must be true
// for a change that looks at other tasks. Without the list, claim_change would find no unfinished
// waits, apply_after would refuse new ones, and send_back_change would leave the position as it
// is.
TaskResult<TaskChange> run_task_change(Connection& conn, const std::string& key, const std::string& id,
                                       std::uint64_t now, bool needs_list, const TaskChangeFn& change) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    auto row = select_task_row(conn, key, id);
    if (!row) return task_fail(store_error(std::move(row.error())));
    if (!*row || (*row)->deleted_ms) return task_fail(TaskError::not_found(key, id));
    ChangeContext ctx{key, now, true, {}, {}};
    auto deleted = select_deleted_tasks(conn, key);
    if (!deleted) return task_fail(store_error(std::move(deleted.error())));
    ctx.deleted = std::move(*deleted);
    if (needs_list) {
        // Archived tasks are part of the context, so a wait on one can still be resolved.
        auto list = select_list_tasks(conn, key, true);
        if (!list) return task_fail(store_error(std::move(list.error())));
        ctx.list = std::move(*list);
    }
    auto agents = select_list_agents(conn, key);
    if (!agents) return task_fail(store_error(std::move(agents.error())));
    ctx.agents = *agents;
    Task task = std::move(**row);
    // Kept before the change runs, because the change may overwrite updated_ms.
    const std::uint64_t stored = task.updated_ms;
    auto entries = change(task, ctx);
    if (!entries) return task_fail(std::move(entries.error()));
    // updated_ms must grow with each saved change, even when two fall in the same millisecond or
    // the clock steps back: stored 500 and now 500 give 501. patch_change compares this value to
    // notice that a task changed since it was read.
    task.updated_ms = std::max(saturating_add(stored, 1), task.updated_ms);
    if (auto w = write_row(conn, key, task, true); !w) return task_fail(store_error(std::move(w.error())));
    if (auto e = add_task_event(conn, key, task.id, *entries, now); !e)
        return task_fail(store_error(std::move(e.error())));
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    // The entries were written with the time passed separately, so the copies handed back get it
    // here.
    for (TaskEvent& e : *entries) e.at_ms = now;
    return TaskChange{as_shown(std::move(task), ids_of(ctx.deleted), now), std::move(*entries)};
}

// Builds the change that lets an agent take a task, or extend the claim it holds. Refusals come in
// a fixed order: switch off, in review, done, blocked, waiting for other tasks, and last a live
// claim by someone else.
TaskChangeFn claim_change(std::string by, std::uint64_t until) {
    return [by = std::move(by), until](Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (!ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        if (t.status == TaskStatus::review)
            return task_fail(TaskError::invalid(fmt::format("Task {} is waiting for review.", t.id)));
        if (t.status == TaskStatus::done)
            return task_fail(TaskError::invalid(fmt::format("Task {} is already done.", t.id)));
        if (t.blocked) return task_fail(blocked_refusal(t));
        std::vector<std::string> waits;
        for (const std::string& id : t.after) {
            // A wait holds the task back only if that task is in the list and not done. One on a
            // deleted task isn't found here and so doesn't stop the claim.
            auto it = std::find_if(ctx.list.begin(), ctx.list.end(), [&](const Task& o) { return o.id == id; });
            if (it != ctx.list.end() && !it->done) waits.push_back(fmt::format("{} ({})", it->id, it->title));
        }
        if (!waits.empty()) {
            return task_fail(TaskError::invalid(fmt::format(
                "Task {} waits for {} first. Pick another task, or finish that first.", t.id, fmt::join(waits, ", "))));
        }
        t.updated_ms = ctx.now;
        // The same agent claiming again just gets a new end time and writes no entry, so repeated
        // renewals don't fill the activity. A claim that has run out isn't live and is taken over
        // below like a free task.
        if (has_live_claim(t, ctx.now)) {
            if (!same_agent(*t.claimed_by, by)) return task_fail(claimed_refusal(t, ctx.now));
            t.claimed_until_ms = until;
            t.status = TaskStatus::doing;
            t.done = false;
            return std::vector<TaskEvent>{};
        }
        t.claimed_by = by;
        t.claimed_until_ms = until;
        t.review.reset();
        t.status = TaskStatus::doing;
        t.done = false;
        return std::vector<TaskEvent>{{0, by, EventKind::claimed, ""}};
    };
}

TaskChangeFn release_change(std::string by, std::string note) {
    return [by = std::move(by), note = std::move(note)](Task& t,
                                                        const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (!ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        if (auto c = own_claim_check(t, by, ctx.now); !c) return task_fail(std::move(c.error()));
        t.claimed_by.reset();
        t.claimed_until_ms.reset();
        t.status = TaskStatus::todo;
        t.done = false;
        t.updated_ms = ctx.now;
        return std::vector<TaskEvent>{{0, by, EventKind::released, note}};
    };
}

// Parks a claimed task with a question. The claim is given up while the status stays doing, and it
// is the blocked record that keeps others from claiming it. end_expired_claims passes over such
// tasks, so the block outlasts the claim; a note from "you" lifts it.
TaskChangeFn block_change(std::string by, std::string reason) {
    return [by = std::move(by), reason = std::move(reason)](
               Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (!ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        if (auto c = own_claim_check(t, by, ctx.now); !c) return task_fail(std::move(c.error()));
        t.claimed_by.reset();
        t.claimed_until_ms.reset();
        t.status = TaskStatus::doing;
        t.done = false;
        t.blocked = store::Blocked{by, reason, ctx.now};
        t.updated_ms = ctx.now;
        return std::vector<TaskEvent>{{0, by, EventKind::blocked, reason}};
    };
}

TaskChangeFn note_change(std::string by, std::string text) {
    return [by = std::move(by), text = std::move(text)](Task& t,
                                                        const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (by != "you" && !ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        std::vector<TaskEvent> entries{{0, by, EventKind::note, text}};
        t.updated_ms = ctx.now;
        if (by == "you" && t.blocked) {
            t.blocked.reset();
            t.claimed_by.reset();
            t.claimed_until_ms.reset();
            t.status = TaskStatus::todo;
            t.done = false;
            entries.push_back({0, "you", EventKind::unblocked, ""});
        }
        return entries;
    };
}

// Hands in finished work, for review_change and for edits that finish a task. With
// review_agent_work the task goes to review with a record of who asked and what was done;
// otherwise it goes straight to done. The refusals come before the first change to the task. "you"
// may finish a blocked task, an agent may not.
TaskResult<std::vector<TaskEvent>> request_review(Task& t, const std::string& by, const std::string& summary,
                                                  const std::optional<std::string>& workspace, bool review_agent_work,
                                                  std::uint64_t now) {
    if (t.status == TaskStatus::review)
        return task_fail(TaskError::invalid(fmt::format("Task {} is already waiting for review.", t.id)));
    if (t.status == TaskStatus::done)
        return task_fail(TaskError::invalid(fmt::format("Task {} is already done.", t.id)));
    if (t.blocked && by != "you") return task_fail(blocked_refusal(t));
    if (has_live_claim(t, now) && !same_agent(*t.claimed_by, by)) return task_fail(claimed_refusal(t, now));
    // Handing in ends the claim and the block on both paths, so neither is left on a task in
    // review or done.
    t.claimed_by.reset();
    t.claimed_until_ms.reset();
    t.blocked.reset();
    if (review_agent_work) {
        t.status = TaskStatus::review;
        t.done = false;
        t.review = store::Review{by, summary, now, workspace};
        t.updated_ms = now;
        return std::vector<TaskEvent>{{0, by, EventKind::review, summary}};
    }
    t.review.reset();
    auto entries = set_task_status(t, TaskStatus::done, by, now);
    // The status rule writes its own "done" entry, and the summary is put there because no review
    // record remains to hold it.
    for (TaskEvent& e : entries) {
        if (e.kind == EventKind::done) e.text = summary;
    }
    return entries;
}

// The lambda keeps copies of the arguments, since it runs later, inside run_task_change. The
// switch is checked here because request_review doesn't look at it.
TaskChangeFn review_change(std::string by, std::string summary, std::optional<std::string> workspace,
                           bool review_agent_work) {
    return [=](Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (!ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        return request_review(t, by, summary, workspace, review_agent_work, ctx.now);
    };
}

TaskChangeFn send_back_change(std::string note) {
    return [note = std::move(note)](Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        if (t.status != TaskStatus::review)
            return task_fail(TaskError::invalid(fmt::format("Task {} isn't waiting for review.", t.id)));
        t.status = TaskStatus::todo;
        t.done = false;
        t.review.reset();
        t.updated_ms = ctx.now;
        std::optional<std::int64_t> lowest;
        for (const Task& o : ctx.list) {
            if (o.id != t.id && o.status == TaskStatus::todo) lowest = std::min(lowest.value_or(o.order), o.order);
        }
        if (lowest) t.order = *lowest - 1;
        return std::vector<TaskEvent>{{0, "you", EventKind::sent_back, note}};
    };
}

// Marks the task as deleted and leaves the row, its claim and the waits on it alone, so lifting
// the mark brings back the same task.
TaskChangeFn delete_change() {
    return [](Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        t.deleted_ms = ctx.now;
        return std::vector<TaskEvent>{};
    };
}

namespace {

// Checks and sets the tasks that t waits for. Ids must be in the list, not be t itself, and not
// lead back to t. t.after is replaced at the very end, because the checks still need the old
// waits.
TaskResult<void> apply_after(Task& t, const std::vector<std::string>& given, const ChangeContext& ctx) {
    auto named = [](const std::vector<Task>& tasks, std::string_view id) {
        return std::find_if(tasks.begin(), tasks.end(), [&](const Task& o) { return o.id == id; }) != tasks.end();
    };
    // The editor never sees waits on deleted tasks, so an edit keeps them: undoing the delete
    // brings the wait back.
    std::vector<std::string> wanted = given;
    for (const std::string& id : t.after)
        if (named(ctx.deleted, id)) wanted.push_back(id);
    std::vector<std::string> ids;
    // Ids are trimmed and repeats dropped, the first place kept: " 3", "5", "3" becomes 3, 5. The
    // limit is checked after this, so repeats don't use it up, but kept waits on deleted tasks do.
    for (const std::string& raw : wanted) {
        std::string id(trim(raw));
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    if (ids.size() > max_after)
        return task_fail(TaskError::invalid(fmt::format("A task can wait for at most {} others.", max_after)));
    for (const std::string& id : ids) {
        if (id == t.id) return task_fail(TaskError::invalid(fmt::format("Task {} can't wait for itself.", t.id)));
        // A deleted task may stay as a wait if it was one before, but can't be added as a new one.
        bool kept_deleted = named(ctx.deleted, id) && std::find(t.after.begin(), t.after.end(), id) != t.after.end();
        if (!named(ctx.list, id) && !kept_deleted)
            return task_fail(TaskError::invalid(fmt::format("There's no task {} in this list to wait for.", id)));
    }
    std::map<std::string, const std::vector<std::string>*> waits;
    for (const Task& o : ctx.list) waits[o.id] = &o.after;
    // Deleted tasks join the search too, otherwise undoing a delete could close a circle. emplace
    // leaves an entry that the live list has already made.
    for (const Task& o : ctx.deleted) waits.emplace(o.id, &o.after);
    std::set<std::string> seen;
    std::vector<std::string> todo = ids;
    // Follows the waits from the wanted ids onward. Say task 1 is to wait for 2, while 2 waits for
    // 3 and 3 for 1: the search takes 2, then 3, then reaches 1 and refuses. `seen` stops it from
    // walking a shared branch twice or running round an existing circle for ever.
    while (!todo.empty()) {
        std::string id = std::move(todo.back());
        todo.pop_back();
        if (id == t.id) {
            return task_fail(TaskError::invalid(
                fmt::format("Task {} can't wait for a task that already waits for it.", t.id)));
        }
        if (!seen.insert(id).second) continue;
        if (auto it = waits.find(id); it != waits.end()) todo.insert(todo.end(), it->second->begin(), it->second->end());
    }
    t.after = std::move(ids);
    return {};
}

// The (site, id) pairs a statement with one bound value answers.
SqlResult<std::vector<std::pair<std::string, std::string>>> site_id_rows(Connection& conn, std::string_view sql,
                                                                          std::uint64_t value) {
    auto stmt = conn.cached(sql);
    if (!stmt) return sql_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(value); !b) return sql_fail(std::move(b.error()));
    std::vector<std::pair<std::string, std::string>> out;
    // Steps to the end before returning, so a DELETE with RETURNING is finished and callers can
    // write to the same table while going through the pairs.
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return sql_fail(std::move(row.error()));
        if (!*row) break;
        auto site = (*stmt)->get<std::string>(0);
        auto id = (*stmt)->get<std::string>(1);
        if (!site) return sql_fail(std::move(site.error()));
        if (!id) return sql_fail(std::move(id.error()));
        out.emplace_back(std::move(*site), std::move(*id));
    }
    return out;
}

} // namespace

// Builds the change for an edit. It first compares the version, then works out the wanted status,
// passes the gate, and only then touches fields. `finishing` asks for the work to be handed in as
// part of the edit, either to review or straight to done.
TaskChangeFn patch_change(TaskPatch patch, std::string actor, Finishing finishing) {
    return [patch = std::move(patch), actor = std::move(actor),
            finishing](Task& t, const ChangeContext& ctx) -> TaskResult<std::vector<TaskEvent>> {
        // The caller names the updated_ms it last saw. A different value means someone saved in
        // between, and the edit is refused rather than written over theirs.
        if (patch.if_updated_ms && *patch.if_updated_ms != t.updated_ms) return task_fail(TaskError::stale());
        // Worked out before the patch is applied, because the status may change below. It is the
        // case where a chat finishes a task that is already in review, which request_review would
        // refuse.
        const bool chat_finishing = finishing != Finishing::none && t.status == TaskStatus::review && is_chat(actor);
        std::optional<TaskStatus> status = patch.status;
        if (!status && patch.done) {
            if (*patch.done) status = TaskStatus::done;
            else if (t.status == TaskStatus::done) status = TaskStatus::todo;
        }
        // The chat case goes round agent_gate, whose rules refuse an agent's edit of a task in
        // review, but it still needs the list's switch.
        if (chat_finishing) {
            if (!ctx.agents) return task_fail(TaskError::agents_off(ctx.key));
        } else if (auto g = agent_gate(t, actor, ctx.key, ctx.agents, status, ctx.now); !g) {
            return task_fail(std::move(g.error()));
        }
        if (patch.after) {
            if (auto a = apply_after(t, *patch.after, ctx); !a) return task_fail(std::move(a.error()));
        }
        std::vector<TaskEvent> entries;
        if (patch.title) t.title = *patch.title;
        if (patch.notes) {
            // Ticked steps are found by comparing old and new notes, so this must run before the
            // notes are replaced. Edits by "you" write no step entries.
            if (actor != "you") {
                auto steps = step_entries(t.notes, *patch.notes, actor);
                entries.insert(entries.end(), steps.begin(), steps.end());
            }
            t.notes = *patch.notes;
        }
        if (patch.tags) t.tags = *patch.tags;
        if (patch.priority) t.priority = *patch.priority;
        if (patch.order) t.order = *patch.order;
        if (status) {
            auto s = set_task_status(t, *status, actor, ctx.now);
            entries.insert(entries.end(), s.begin(), s.end());
        }
        // The done flag repeats the status and is set again here, so that the two agree even when
        // the patch left the status out.
        t.done = t.status == TaskStatus::done;
        t.updated_ms = ctx.now;
        if (chat_finishing) {
            auto s = set_task_status(t, TaskStatus::done, actor, ctx.now);
            entries.insert(entries.end(), s.begin(), s.end());
            t.review.reset();
        } else if (finishing != Finishing::none) {
            // This sees the task as the patch left it, so its refusals apply to the new state. One
            // of them discards the whole edit, title and notes included.
            auto r = request_review(t, actor, fmt::format("Marked done by {}.", actor), std::nullopt,
                                    finishing == Finishing::review, ctx.now);
            if (!r) return task_fail(std::move(r.error()));
            entries.insert(entries.end(), r->begin(), r->end());
        }
        return entries;
    };
}

SqlResult<std::vector<EndedClaim>> end_expired_claims(Connection& conn, std::uint64_t now) {
    // A claim without an end has run out too; the index still serves the common case.
    constexpr std::string_view expired = "status = 'doing' AND claimed_by IS NOT NULL AND (claimed_until_ms IS NULL OR "
                                         "claimed_until_ms <= ?1) AND blocked_by IS NULL AND deleted_ms IS NULL";
    // A quick look outside a transaction, so a sweep with nothing to end returns without opening
    // one. The ids are read again inside the transaction, since tasks may change in between.
    auto any = conn.query_value<bool>(fmt::format("SELECT EXISTS (SELECT 1 FROM tasks WHERE {})", expired), now);
    if (!any) return sql_fail(std::move(any.error()));
    std::vector<EndedClaim> ended;
    if (!*any) return ended;
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    auto refs = site_id_rows(conn, fmt::format("SELECT site, id FROM tasks WHERE {}", expired), now);
    if (!refs) return sql_fail(std::move(refs.error()));
    for (auto& [site, id] : *refs) {
        auto row = select_task_row(conn, site, id);
        if (!row) return sql_fail(std::move(row.error()));
        if (!*row) continue;
        Task t = std::move(**row);
        // Repeats the conditions on the loaded task, with has_live_claim as the final word on
        // whether the claim has ended.
        if (!t.claimed_by || t.status != TaskStatus::doing || t.blocked || has_live_claim(t, now)) continue;
        const std::uint64_t stored = t.updated_ms;
        // The name is saved before the claim is cleared, because the entry and the answer both
        // need it.
        std::string by = *t.claimed_by;
        t.claimed_by.reset();
        t.claimed_until_ms.reset();
        t.status = TaskStatus::todo;
        t.done = false;
        // Raises updated_ms by at least one, as run_task_change does, so an edit based on the
        // claimed version is seen as stale.
        t.updated_ms = std::max(saturating_add(stored, 1), now);
        if (auto w = write_row(conn, site, t, true); !w) return sql_fail(std::move(w.error()));
        if (auto e = add_task_event(conn, site, id, {{0, by, EventKind::claim_ran_out, ""}}, now); !e)
            return sql_fail(std::move(e.error()));
        auto deleted = select_deleted_tasks(conn, site);
        if (!deleted) return sql_fail(std::move(deleted.error()));
        ended.push_back({site, as_shown(std::move(t), ids_of(*deleted), now), std::move(by)});
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return ended;
}

// Puts the named tasks first in the given order, then the others in the order they had. With tasks
// 1, 2, 3, 4 and the ids 3, 1 the result is 3, 1, 2, 4 at positions 1 to 4. Archived tasks are
// numbered along; an unknown or deleted id refuses the whole call.
TaskResult<void> reorder_list(Connection& conn, const std::string& key, const std::vector<std::string>& ids) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    auto list = select_list_tasks(conn, key, true);
    if (!list) return task_fail(store_error(std::move(list.error())));
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::none_of(list->begin(), list->end(), [&](const Task& t) { return t.id == ids[i]; }))
            return task_fail(TaskError::not_found(key, ids[i]));
        // emplace ignores a repeated id, so its first place counts: 3, 1, 3 puts 3 before 1.
        place.emplace(ids[i], i);
    }
    // These point into `list`, which must stay unchanged until the positions are written.
    std::vector<const Task*> named, rest;
    for (const Task& t : *list) (place.contains(t.id) ? named : rest).push_back(&t);
    std::stable_sort(named.begin(), named.end(), [&](const Task* a, const Task* b) {
        return place.at(a->id) < place.at(b->id);
    });
    named.insert(named.end(), rest.begin(), rest.end());
    std::int64_t position = 1;
    for (const Task* t : named) {
        // Writes the position alone and leaves updated_ms as it is, so a reorder by itself doesn't
        // make an open edit stale.
        if (auto r = conn.execute("UPDATE tasks SET position = ?3 WHERE site = ?1 AND id = ?2", key, t->id, position++);
            !r)
            return task_fail(store_error(std::move(r.error())));
    }
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    return {};
}

// Moves tasks to the end of another list, where they get new numbers. Each is written as a new row
// with its activity copied, and the old row is deleted. One missing id undoes the lot, as nothing
// is committed until the end.
TaskResult<std::vector<Task>> move_list_tasks(Connection& conn, const std::string& from, const std::string& to,
                                              const std::vector<std::string>& ids, std::uint64_t now) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    auto head = list_head(conn, to, 1);
    if (!head) return task_fail(store_error(std::move(head.error())));
    // Checked for the whole group before the first move: with 998 tasks there, two more fit and
    // three are refused.
    if (head->count + ids.size() > max_tasks_per_list) return task_fail(too_many_tasks(to));
    std::uint64_t number = head->next_id;
    std::int64_t order = head->next_position;
    std::vector<Task> moved;
    const std::string label = list_display_name(from);
    for (const std::string& id : ids) {
        // An id given twice is refused the second time, because its row has already been deleted
        // from the old list.
        auto row = select_task_row(conn, from, id);
        if (!row) return task_fail(store_error(std::move(row.error())));
        if (!*row || (*row)->deleted_ms) return task_fail(TaskError::not_found(from, id));
        Task t = std::move(**row);
        t.id = std::to_string(number);
        t.order = order;
        t.claimed_by.reset();
        t.claimed_until_ms.reset();
        if (t.status == TaskStatus::doing && !t.blocked) t.status = TaskStatus::todo;
        // Waits are ids of the old list; in the new one the same numbers would mean other tasks.
        t.after.clear();
        t.updated_ms = std::max(now, saturating_add(t.updated_ms, 1));
        if (auto w = write_row(conn, to, t, false); !w) return task_fail(store_error(std::move(w.error())));
        // Copied while the old row still exists, under the new key and number. The "moved" entry
        // comes after, with the old list's name as its text.
        if (auto c = copy_task_activity(conn, from, id, to, t.id); !c)
            return task_fail(store_error(std::move(c.error())));
        if (auto e = add_task_event(conn, to, t.id, {{0, "you", EventKind::moved, label}}, now); !e)
            return task_fail(store_error(std::move(e.error())));
        if (auto d = conn.execute("DELETE FROM tasks WHERE site = ?1 AND id = ?2", from, id); !d)
            return task_fail(store_error(std::move(d.error())));
        ++number;
        ++order;
        moved.push_back(std::move(t));
    }
    if (auto r = conn.execute("UPDATE task_lists SET next_id = ?2 WHERE site = ?1", to, number); !r)
        return task_fail(store_error(std::move(r.error())));
    // Tasks left behind stop waiting for the ones that moved away.
    if (auto d = drop_waits_in_list(conn, from, std::set<std::string>(ids.begin(), ids.end())); !d)
        return task_fail(store_error(std::move(d.error())));
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    return moved;
}

// Keeps the first of each site and id pair and the order given. The same id on two sites is two
// tasks.
std::vector<TaskRef> unique_refs(const std::vector<TaskRef>& given) {
    std::vector<TaskRef> refs;
    for (const TaskRef& r : given) {
        if (std::none_of(refs.begin(), refs.end(), [&](const TaskRef& o) { return o.site == r.site && o.id == r.id; }))
            refs.push_back(r);
    }
    return refs;
}

// Lifts the deleted mark if the time for it hasn't passed. A null task means that the row is gone,
// so that message can name just the id, while the later one quotes the title. The function edits
// the task in memory; restore_deleted writes it.
TaskResult<void> undo_delete(Task* task, const std::string& id, std::uint64_t now) {
    if (!task) {
        return task_fail(
            TaskError::gone(fmt::format("Couldn't restore task {}: it was deleted more than {} seconds ago.",
                                        id, undo_window_ms / 1000)));
    }
    if (!task->deleted_ms)
        return task_fail(TaskError::invalid(fmt::format("Task {} isn't deleted.", task->id)));
    // If the clock went back behind deleted_ms the age is 0 instead of a huge wrapped number. An
    // age of exactly undo_window_ms is already too late.
    const std::uint64_t age = now > *task->deleted_ms ? now - *task->deleted_ms : 0;
    if (age >= undo_window_ms) {
        return task_fail(TaskError::gone(
            fmt::format("Couldn't restore \u201c{}\u201d: it was deleted more than {} seconds ago.",
                        task->title, undo_window_ms / 1000)));
    }
    task->deleted_ms.reset();
    return {};
}

TaskError agents_cant_delete() {
    return TaskError::invalid("Agents can't delete tasks. Ask the person using Quenlo to delete them.");
}

TaskResult<std::vector<Task>> restore_deleted(Connection& conn, const std::vector<TaskRef>& given,
                                              std::uint64_t now) {
    // Without this a repeated task would be read twice before the first write and appear twice in
    // the answer.
    const std::vector<TaskRef> refs = unique_refs(given);
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    std::vector<std::pair<std::string, Task>> restored;
    for (const TaskRef& ref : refs) {
        auto row = select_task_row(conn, ref.site, ref.id);
        if (!row) return task_fail(store_error(std::move(row.error())));
        // Works on the row in place through the pointer. One task that can't be restored ends the
        // call before anything has been written.
        if (auto undone = undo_delete(*row ? &**row : nullptr, ref.id, now); !undone)
            return task_fail(undone.error());
        restored.emplace_back(ref.site, std::move(**row));
    }
    std::map<std::string, std::vector<std::string>> deleted_of;
    // The writes come before the deleted ids are read below. Two tasks restored together, one
    // waiting for the other, then show that wait again.
    for (auto& [site, t] : restored) {
        if (auto w = write_row(conn, site, t, true); !w) return task_fail(store_error(std::move(w.error())));
    }
    std::vector<Task> out;
    for (auto& [site, t] : restored) {
        // The deleted ids are read once for each site and reused for its other tasks.
        if (!deleted_of.contains(site)) {
            auto deleted = select_deleted_tasks(conn, site);
            if (!deleted) return task_fail(store_error(std::move(deleted.error())));
            deleted_of[site] = ids_of(*deleted);
        }
        out.push_back(as_shown(std::move(t), deleted_of[site], now));
    }
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    return out;
}

// Removes for good the tasks deleted at or before the cutoff and answers how many. Their ids are
// grouped by site, because they are unique only within a list, and the waits on them are dropped
// in the same transaction.
SqlResult<std::uint64_t> purge_deleted_tasks(Connection& conn, std::uint64_t cutoff) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    auto rows = site_id_rows(conn, "DELETE FROM tasks WHERE deleted_ms IS NOT NULL AND deleted_ms <= ?1 RETURNING site, id",
                             cutoff);
    if (!rows) return sql_fail(std::move(rows.error()));
    std::map<std::string, std::set<std::string>> removed;
    for (auto& [site, id] : *rows) removed[site].insert(std::move(id));
    const std::uint64_t count = rows->size();
    for (const auto& [site, ids] : removed) {
        if (auto d = drop_waits_in_list(conn, site, ids); !d) return sql_fail(std::move(d.error()));
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return count;
}

// Archives tasks that were done before the cutoff, going by updated_ms when the time of finishing
// is missing. One done exactly at the cutoff stays. The answer has one site for each archived
// task, so a site with three of them appears three times.
SqlResult<std::vector<std::string>> archive_done(Connection& conn, std::uint64_t cutoff, std::uint64_t now) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    std::vector<std::string> sites;
    {
        auto stmt = conn.cached("UPDATE tasks SET archived_ms = ?2 WHERE status = 'done' AND archived_ms IS NULL AND "
                                "deleted_ms IS NULL AND COALESCE(done_at_ms, updated_ms) < ?1 RETURNING site");
        if (!stmt) return sql_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(cutoff, now); !b) return sql_fail(std::move(b.error()));
        for (;;) {
            auto row = (*stmt)->step();
            if (!row) return sql_fail(std::move(row.error()));
            if (!*row) break;
            auto site = (*stmt)->get<std::string>(0);
            if (!site) return sql_fail(std::move(site.error()));
            sites.push_back(std::move(*site));
        }
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return sites;
}

// Removes the list's archived tasks outright, with no time to undo. Archived tasks that are also
// marked deleted are left for restore_deleted or the purge.
SqlResult<std::uint64_t> delete_archived(Connection& conn, const std::string& key) {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return sql_fail(std::move(tx.error()));
    std::set<std::string> removed;
    {
        auto stmt = conn.cached(
            "DELETE FROM tasks WHERE site = ?1 AND archived_ms IS NOT NULL AND deleted_ms IS NULL RETURNING id");
        if (!stmt) return sql_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(key); !b) return sql_fail(std::move(b.error()));
        for (;;) {
            auto row = (*stmt)->step();
            if (!row) return sql_fail(std::move(row.error()));
            if (!*row) break;
            auto id = (*stmt)->get<std::string>(0);
            if (!id) return sql_fail(std::move(id.error()));
            // The ids are collected so that waits on them can be dropped before the commit.
            removed.insert(std::move(*id));
        }
    }
    if (!removed.empty()) {
        if (auto d = drop_waits_in_list(conn, key, removed); !d) return sql_fail(std::move(d.error()));
    }
    if (auto c = tx->commit(); !c) return sql_fail(std::move(c.error()));
    return removed.size();
}

// Stores the switch whether or not the list has a row yet. For an existing list only this column
// changes, so its number counter is kept.
SqlStatus set_list_agents(Connection& conn, const std::string& key, bool enabled) {
    auto r = conn.execute("INSERT INTO task_lists (site, agents) VALUES (?1, ?2) ON CONFLICT (site) DO UPDATE SET "
                          "agents = excluded.agents",
                          key, enabled);
    if (!r) return sql_fail(std::move(r.error()));
    return {};
}

// The counter and the agent switch go with the list's row, so a list made later under the same key
// doesn't inherit them.
SqlStatus remove_site_tasks(Connection& conn, const std::string& key) {
    auto r = conn.execute("DELETE FROM task_lists WHERE site = ?1", key);
    if (!r) return sql_fail(std::move(r.error()));
    return {};
}

SqlStatus move_site_tasks(Connection& conn, const std::string& from, const std::string& to) {
    return sqlite::run_in_transaction(conn, [&](Connection& c) -> SqlStatus {
        auto exists = c.query_optional<std::int64_t>("SELECT 1 FROM task_lists WHERE site = ?1", from);
        if (!exists) return sql_fail(std::move(exists.error()));
        // With no list under the old key nothing happens, and a list under the new key is left
        // alone. Otherwise that list is removed first to free the key for the rename.
        if (!*exists) return {};
        if (auto d = c.execute("DELETE FROM task_lists WHERE site = ?1", to); !d) return sql_fail(std::move(d.error()));
        if (auto u = c.execute("UPDATE task_lists SET site = ?2 WHERE site = ?1", from, to); !u)
            return sql_fail(std::move(u.error()));
        return {};
    });
}

// Applies many small changes as one: a refusal for one item means that none is saved. Items are
// worked through on copies in memory, and rows and entries are written once all have passed.
TaskResult<std::vector<ChangedTask>> run_bulk_change(Connection& conn, const std::vector<BulkItem>& items,
                                                     const std::string& by, std::uint64_t now) {
    // One entry for each task, however many items name it. Later items thus build on what earlier
    // ones did, and the task is written once.
    struct Copy {
        std::string site;
        Task task;
        bool agents = true;
        bool remove = false;
        std::vector<TaskEvent> entries;
    };
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return task_fail(store_error(std::move(tx.error())));
    std::vector<Copy> copies;
    for (const BulkItem& item : items) {
        if (item.remove && by != "you") return task_fail(agents_cant_delete());
        auto it = std::find_if(copies.begin(), copies.end(),
                               [&](const Copy& c) { return c.site == item.site && c.task.id == item.id; });
        if (it == copies.end()) {
            auto row = select_task_row(conn, item.site, item.id);
            if (!row) return task_fail(store_error(std::move(row.error())));
            if (!*row || (*row)->deleted_ms) return task_fail(TaskError::not_found(item.site, item.id));
            auto agents = select_list_agents(conn, item.site);
            if (!agents) return task_fail(store_error(std::move(agents.error())));
            copies.push_back({item.site, std::move(**row), *agents, false, {}});
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = copies.end() - 1;
        }
        if (item.status || item.priority) {
            // The gate sees the copy as earlier items left it, not the stored row.
            if (auto g = agent_gate(it->task, by, it->site, it->agents, item.status, now); !g)
                return task_fail(std::move(g.error()));
            const std::uint64_t previous = it->task.updated_ms;
            if (item.priority) it->task.priority = *item.priority;
            if (item.status) {
                auto e = set_task_status(it->task, *item.status, by, now);
                it->entries.insert(it->entries.end(), e.begin(), e.end());
            }
            it->task.done = it->task.status == TaskStatus::done;
            // The value from before this item is the base, so updated_ms grows even if now isn't
            // later.
            it->task.updated_ms = std::max(now, saturating_add(previous, 1));
        }
        if (item.remove) it->remove = true;
    }
    std::map<std::string, std::vector<std::string>> deleted_of;
    for (Copy& c : copies) {
        // The mark is set after the items are done, so a removal doesn't hide the task from later
        // items in the same call.
        if (c.remove) c.task.deleted_ms = now;
        if (auto w = write_row(conn, c.site, c.task, true); !w) return task_fail(store_error(std::move(w.error())));
        if (auto e = add_task_event(conn, c.site, c.task.id, c.entries, now); !e)
            return task_fail(store_error(std::move(e.error())));
    }
    std::vector<ChangedTask> out;
    // Runs after the writes, so tasks deleted by this call already count as deleted when the waits
    // of the others are shown.
    for (Copy& c : copies) {
        if (!deleted_of.contains(c.site)) {
            auto deleted = select_deleted_tasks(conn, c.site);
            if (!deleted) return task_fail(store_error(std::move(deleted.error())));
            deleted_of[c.site] = ids_of(*deleted);
        }
        out.push_back({c.site, as_shown(std::move(c.task), deleted_of[c.site], now)});
    }
    if (auto c = tx->commit(); !c) return task_fail(store_error(std::move(c.error())));
    return out;
}

// Collects the raw material for the agents' day: the entries since `since`, oldest first, and the
// claims that are live now. Entries by "you" are among the rows, as the query doesn't filter by
// name.
SqlResult<AgentsTodayRows> agents_today_rows(Connection& conn, std::uint64_t since, std::uint64_t now) {
    AgentsTodayRows out;
    // The join leaves out entries of deleted tasks and keeps those of archived ones. seq settles
    // the order of entries written in the same millisecond.
    auto stmt = conn.cached("SELECT e.by, e.kind, e.at_ms FROM task_events e\n  JOIN tasks t ON t.site = e.site AND "
                            "t.id = e.task_id\n  WHERE e.at_ms >= ?1 AND t.deleted_ms IS NULL ORDER BY e.at_ms, e.seq");
    if (!stmt) return sql_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(since); !b) return sql_fail(std::move(b.error()));
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return sql_fail(std::move(row.error()));
        if (!*row) break;
        AgentRow r;
        std::string kind;
        std::optional<SqliteError> f;
        take(**stmt, 0, r.by, f);
        take(**stmt, 1, kind, f);
        take(**stmt, 2, r.at_ms, f);
        if (f) return sql_fail(std::move(*f));
        auto k = enum_from<EventKind>(kind);
        if (!k) return sql_fail(SqliteError::own(SqliteError::Fault::column_type, "unknown task event kind `" + kind + "`"));
        r.kind = *k;
        out.rows.push_back(std::move(r));
    }
    // A claim without an end time isn't counted, since a comparison with NULL isn't true in SQL.
    // That matches end_expired_claims, which treats such a claim as run out.
    auto claims = select_tasks(conn,
                               fmt::format("SELECT {} FROM tasks WHERE status = 'doing' AND claimed_by IS NOT NULL AND "
                                           "claimed_until_ms > ?1 AND deleted_ms IS NULL AND archived_ms IS NULL",
                                           columns),
                               now);
    if (!claims) return sql_fail(std::move(claims.error()));
    out.claims = std::move(*claims);
    return out;
}

} // namespace wyvel::tasks
