#pragma once
// The task operations as they run on the database thread: every one reads, checks and writes in
// one transaction, so a refusal leaves nothing behind and two changes never interleave.

#include "core/store/sqlite.hpp"
#include "core/api/records/task_record.hpp"
#include "core/tasks/task_error.hpp"
#include "core/tasks/task_events.hpp"
#include "core/tasks/task_rules.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::tasks {

SqlResult<std::optional<Task>> select_task_row(Connection& conn, std::string_view key, std::string_view id);
SqlResult<std::vector<Task>> select_list_tasks(Connection& conn, std::string_view key, bool with_archived);
SqlResult<std::vector<Task>> select_deleted_tasks(Connection& conn, std::string_view key);
SqlResult<bool> select_list_agents(Connection& conn, std::string_view key);

// The board of one list at `now`; soft-deleted tasks never show.
SqlResult<SiteTasks> read_board(Connection& conn, std::string key, bool with_archived, std::uint64_t now);
// The boards of the lists `keys`, in that order.
SqlResult<std::vector<SiteTasks>> read_all_boards(Connection& conn, const std::vector<std::string>& keys,
                                                  bool with_archived, std::uint64_t now);

inline constexpr std::uint64_t detail_activity_limit = 50;
TaskResult<TaskDetail> read_task_detail(Connection& conn, const std::string& key, const std::string& id,
                                        std::uint64_t now);

struct NewTask {
    std::string title;
    std::string notes;
    std::vector<std::string> tags;
    std::string added_by = "you";
    TaskPriority priority = TaskPriority::normal;
};
TaskResult<Task> insert_task(Connection& conn, const std::string& key, const NewTask& input, std::uint64_t now);

// What a single-task change sees besides its task.
struct ChangeContext {
    std::string key;
    std::uint64_t now = 0;
    bool agents = true;
    std::vector<Task> list;     // live tasks (archived included), only when asked for
    std::vector<Task> deleted;  // the list's soft-deleted tasks
};
using TaskChangeFn = std::function<TaskResult<std::vector<TaskEvent>>(Task&, const ChangeContext&)>;

struct TaskChange {
    Task task;  // as shown
    std::vector<TaskEvent> entries;
};
TaskResult<TaskChange> run_task_change(Connection& conn, const std::string& key, const std::string& id,
                                       std::uint64_t now, bool needs_list, const TaskChangeFn& change);

// The changes themselves, to run through run_task_change; inputs already checked and cleaned.
TaskChangeFn claim_change(std::string by, std::uint64_t until);
TaskChangeFn release_change(std::string by, std::string note);
TaskChangeFn block_change(std::string by, std::string reason);
TaskChangeFn note_change(std::string by, std::string text);
TaskChangeFn review_change(std::string by, std::string summary, std::optional<std::string> workspace,
                           bool review_agent_work);
TaskChangeFn send_back_change(std::string note);
TaskChangeFn delete_change();

// The review rule itself, shared with an agent's finishing edit.
TaskResult<std::vector<TaskEvent>> request_review(Task& task, const std::string& by, const std::string& summary,
                                                  const std::optional<std::string>& workspace, bool review_agent_work,
                                                  std::uint64_t now);

enum class Finishing { none, done, review };
struct TaskPatch {
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<bool> done;
    std::optional<std::int64_t> order;
    std::optional<std::vector<std::string>> after;
    std::optional<std::string> by;
    std::optional<TaskStatus> status;
    std::optional<TaskPriority> priority;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::uint64_t> if_updated_ms;
};
BOOST_DESCRIBE_STRUCT(TaskPatch, (), (title, notes, done, order, after, by, status, priority, tags, if_updated_ms))

TaskChangeFn patch_change(TaskPatch patch, std::string actor, Finishing finishing);

struct EndedClaim {
    std::string key;
    Task task;
    std::string by;
};
SqlResult<std::vector<EndedClaim>> end_expired_claims(Connection& conn, std::uint64_t now);

TaskResult<void> reorder_list(Connection& conn, const std::string& key, const std::vector<std::string>& ids);
TaskResult<std::vector<Task>> move_list_tasks(Connection& conn, const std::string& from, const std::string& to,
                                              const std::vector<std::string>& ids, std::uint64_t now);

struct TaskRef {
    std::string site;
    std::string id;
};
inline constexpr std::uint64_t undo_window_ms = 10000;
// The refs without repeats, first places kept: a repeated ref is restored and answered once.
std::vector<TaskRef> unique_refs(const std::vector<TaskRef>& refs);
// The restore rule for one task (none: it is gone for good): clears its deletion time, or says
// why it can't.
TaskResult<void> undo_delete(Task* task, const std::string& id, std::uint64_t now);
TaskResult<std::vector<Task>> restore_deleted(Connection& conn, const std::vector<TaskRef>& refs, std::uint64_t now);
SqlResult<std::uint64_t> purge_deleted_tasks(Connection& conn, std::uint64_t cutoff);
// The list keys of the tasks archived, one per task.
SqlResult<std::vector<std::string>> archive_done(Connection& conn, std::uint64_t cutoff, std::uint64_t now);
SqlResult<std::uint64_t> delete_archived(Connection& conn, const std::string& key);
SqlStatus set_list_agents(Connection& conn, const std::string& key, bool enabled);
SqlStatus remove_site_tasks(Connection& conn, const std::string& key);
SqlStatus move_site_tasks(Connection& conn, const std::string& from, const std::string& to);

struct BulkItem {
    std::string site;  // resolved key
    std::string id;
    std::optional<TaskStatus> status;
    std::optional<TaskPriority> priority;
    bool remove = false;
};
// A bulk change that deletes, asked by an agent.
TaskError agents_cant_delete();

struct ChangedTask {
    std::string site;
    Task task;
};
TaskResult<std::vector<ChangedTask>> run_bulk_change(Connection& conn, const std::vector<BulkItem>& items,
                                                     const std::string& by, std::uint64_t now);

// The entries written since `since` of tasks that are not deleted, and the live claims now.
struct AgentRow {
    std::string by;
    EventKind kind = EventKind::added;
    std::uint64_t at_ms = 0;
};
struct AgentsTodayRows {
    std::vector<AgentRow> rows;
    std::vector<Task> claims;
};
SqlResult<AgentsTodayRows> agents_today_rows(Connection& conn, std::uint64_t since, std::uint64_t now);

} // namespace wyvel::tasks
