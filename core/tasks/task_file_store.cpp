#include "core/tasks/task_file_store.hpp"

#include "core/base/log.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace wyvel::tasks {

namespace {

constexpr std::string_view log_target = "wyveld";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The first task of that id that isn't deleted, as the database's one row of it.
Task* find_live(TaskFile& list, std::string_view id) {
    for (Task& t : list.tasks) {
        if (t.id == id && !t.deleted_ms) return &t;
    }
    return nullptr;
}

std::vector<std::string> deleted_ids(const TaskFile& list) {
    std::vector<std::string> ids;
    for (const Task& t : list.tasks) {
        if (t.deleted_ms) ids.push_back(t.id);
    }
    return ids;
}

// One more than the largest order of the list, or `first` for an empty list.
std::int64_t order_after(const TaskFile& list, std::int64_t first) {
    if (list.tasks.empty()) return first;
    std::int64_t largest = std::numeric_limits<std::int64_t>::min();
    for (const Task& t : list.tasks) largest = std::max(largest, t.order);
    return largest == std::numeric_limits<std::int64_t>::max() ? largest : largest + 1;
}

bool list_order(const Task& a, const Task& b) {
    return std::tie(a.order, a.created_ms) < std::tie(b.order, b.created_ms);
}

// The tasks that aren't deleted, archived ones included, in list order.
std::vector<Task> live_tasks(const TaskFile& list) {
    std::vector<Task> live;
    for (const Task& t : list.tasks) {
        if (!t.deleted_ms) live.push_back(t);
    }
    std::stable_sort(live.begin(), live.end(), list_order);
    return live;
}

// Takes the removed ids out of every wait of the list.
void drop_waits(TaskFile& list, const std::set<std::string>& removed) {
    for (Task& t : list.tasks)
        std::erase_if(t.after, [&](const std::string& id) { return removed.contains(id); });
}

// Runs `change` on every readable list of the folder and writes back those it changed; a list
// that can't be read or written is passed over with a warning, so one bad file stops no sweep.
template <class F>
void for_each_list(const TaskFolder& folder, std::string_view what, F change) {
    for (const std::string& key : task_list_keys(folder)) {
        auto list = read_task_list(folder, key);
        if (!list) continue;
        if (!change(key, *list)) continue;
        if (auto w = write_task_list(folder, key, std::move(*list)); !w)
            log::warn(log_target, what, {{"site", key}, {"error", w.error().message()}});
    }
}

} // namespace

TaskResult<SiteTasks> read_board(const TaskFolder& folder, std::string key, bool with_archived,
                                 std::uint64_t now) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    const auto deleted = deleted_ids(*list);
    SiteTasks board{std::move(key), list->agents, {}, 0};
    for (Task& t : list->tasks) {
        if (t.deleted_ms) continue;
        if (t.archived_ms) {
            ++board.archived_count;
            if (!with_archived) continue;
        }
        board.tasks.push_back(as_shown(std::move(t), deleted, now));
    }
    std::stable_sort(board.tasks.begin(), board.tasks.end(), list_order);
    return board;
}

TaskResult<std::vector<SiteTasks>> read_all_boards(const TaskFolder& folder,
                                                   const std::vector<std::string>& keys, bool with_archived,
                                                   std::uint64_t now) {
    std::vector<SiteTasks> out;
    for (const std::string& key : keys) {
        auto board = read_board(folder, key, with_archived, now);
        out.push_back(board ? std::move(*board) : SiteTasks{key, true, {}, 0});
    }
    return out;
}

TaskResult<TaskDetail> read_task_detail(const TaskFolder& folder, const std::string& key,
                                        const std::string& id, std::uint64_t now) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    Task* task = find_live(*list, id);
    if (!task) return task_fail(TaskError::not_found(key, id));
    TaskDetail detail;
    detail.task = as_shown(*task, deleted_ids(*list), now);
    detail.steps = parse_steps(detail.task.notes);
    detail.activity_kept = false;
    return detail;
}

TaskResult<Task> insert_task(const TaskFolder& folder, const std::string& key, const NewTask& input,
                             std::uint64_t now) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    if (input.added_by != "you" && !list->agents) return task_fail(TaskError::agents_off(key));
    if (list->tasks.size() >= max_tasks_per_list) return task_fail(too_many_tasks(key));
    Task task;
    const std::uint64_t number = store::next_task_id(*list);
    task.id = std::to_string(number);
    task.title = input.title;
    task.notes = input.notes;
    task.order = order_after(*list, 0);
    task.created_ms = task.updated_ms = now;
    task.priority = input.priority;
    task.tags = input.tags;
    task.added_by = input.added_by;
    list->next_id = saturating_add(number, 1);
    list->tasks.push_back(task);
    if (auto w = write_task_list(folder, key, std::move(*list)); !w) return task_fail(std::move(w.error()));
    return task;
}

TaskResult<TaskChange> run_task_change(const TaskFolder& folder, const std::string& key,
                                       const std::string& id, std::uint64_t now, bool needs_list,
                                       const TaskChangeFn& change) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    Task* stored = find_live(*list, id);
    if (!stored) return task_fail(TaskError::not_found(key, id));
    ChangeContext ctx{key, now, list->agents, {}, {}};
    for (const Task& t : list->tasks) {
        if (t.deleted_ms) ctx.deleted.push_back(t);
    }
    if (needs_list) ctx.list = live_tasks(*list);
    Task task = *stored;
    auto entries = change(task, ctx);
    if (!entries) return task_fail(std::move(entries.error()));
    task.updated_ms = std::max(saturating_add(stored->updated_ms, 1), task.updated_ms);
    *stored = task;
    if (auto w = write_task_list(folder, key, std::move(*list)); !w) return task_fail(std::move(w.error()));
    for (TaskEvent& e : *entries) e.at_ms = now;
    std::vector<std::string> deleted;
    for (const Task& t : ctx.deleted) deleted.push_back(t.id);
    return TaskChange{as_shown(std::move(task), deleted, now), std::move(*entries)};
}

TaskResult<std::vector<EndedClaim>> end_expired_claims(const TaskFolder& folder, std::uint64_t now) {
    std::vector<EndedClaim> ended;
    for (const std::string& key : task_list_keys(folder)) {
        auto list = read_task_list(folder, key);
        if (!list) continue;
        std::vector<EndedClaim> here;
        for (Task& t : list->tasks) {
            if (t.deleted_ms || t.blocked || !t.claimed_by || t.status != TaskStatus::doing ||
                has_live_claim(t, now))
                continue;
            std::string by = *t.claimed_by;
            t.claimed_by.reset();
            t.claimed_until_ms.reset();
            t.status = TaskStatus::todo;
            t.done = false;
            t.updated_ms = std::max(saturating_add(t.updated_ms, 1), now);
            here.push_back({key, t, std::move(by)});
        }
        if (here.empty()) continue;
        const auto deleted = deleted_ids(*list);
        if (auto w = write_task_list(folder, key, std::move(*list)); !w) {
            log::warn(log_target, "couldn't end the task claims that ran out",
                      {{"site", key}, {"error", w.error().message()}});
            continue;
        }
        for (EndedClaim& c : here) {
            c.task = as_shown(std::move(c.task), deleted, now);
            ended.push_back(std::move(c));
        }
    }
    return ended;
}

TaskResult<void> reorder_list(const TaskFolder& folder, const std::string& key,
                              const std::vector<std::string>& ids) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    std::vector<Task> live = live_tasks(*list);
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (std::none_of(live.begin(), live.end(), [&](const Task& t) { return t.id == ids[i]; }))
            return task_fail(TaskError::not_found(key, ids[i]));
        place.emplace(ids[i], i);
    }
    std::vector<Task> named, rest;
    for (Task& t : live) (place.contains(t.id) ? named : rest).push_back(std::move(t));
    std::stable_sort(named.begin(), named.end(),
                     [&](const Task& a, const Task& b) { return place.at(a.id) < place.at(b.id); });
    named.insert(named.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    std::int64_t position = 1;
    for (Task& t : named) t.order = position++;
    // Deleted tasks keep their places after the live ones until the purge takes them.
    for (Task& t : list->tasks) {
        if (t.deleted_ms) named.push_back(std::move(t));
    }
    list->tasks = std::move(named);
    return write_task_list(folder, key, std::move(*list));
}

TaskResult<std::vector<Task>> move_list_tasks(const TaskFolder& folder, const std::string& from,
                                              const std::string& to, const std::vector<std::string>& ids,
                                              std::uint64_t now) {
    TaskListSet lists(folder);
    auto target = lists.get(to);
    if (!target) return task_fail(std::move(target.error()));
    auto source = lists.get(from);
    if (!source) return task_fail(std::move(source.error()));
    TaskFile& into = **target;
    TaskFile& out_of = **source;
    if (into.tasks.size() + ids.size() > max_tasks_per_list) return task_fail(too_many_tasks(to));
    std::int64_t order = order_after(into, 1);
    std::vector<Task> moved;
    for (const std::string& id : ids) {
        auto it = std::find_if(out_of.tasks.begin(), out_of.tasks.end(),
                               [&](const Task& t) { return t.id == id && !t.deleted_ms; });
        if (it == out_of.tasks.end()) return task_fail(TaskError::not_found(from, id));
        Task t = std::move(*it);
        out_of.tasks.erase(it);
        const std::uint64_t number = store::next_task_id(into);
        t.id = std::to_string(number);
        t.order = order++;
        t.claimed_by.reset();
        t.claimed_until_ms.reset();
        if (t.status == TaskStatus::doing && !t.blocked) t.status = TaskStatus::todo;
        t.after.clear();
        t.updated_ms = std::max(now, saturating_add(t.updated_ms, 1));
        into.next_id = saturating_add(number, 1);
        into.tasks.push_back(t);
        moved.push_back(std::move(t));
    }
    drop_waits(out_of, std::set<std::string>(ids.begin(), ids.end()));
    if (auto w = lists.write_all(); !w) return task_fail(std::move(w.error()));
    return moved;
}

TaskResult<std::vector<Task>> restore_deleted(const TaskFolder& folder, const std::vector<TaskRef>& given,
                                              std::uint64_t now) {
    const std::vector<TaskRef> refs = unique_refs(given);
    TaskListSet lists(folder);
    std::vector<std::pair<TaskFile*, Task*>> restored;
    for (const TaskRef& ref : refs) {
        auto list = lists.get(ref.site);
        if (!list) return task_fail(std::move(list.error()));
        auto it = std::find_if((*list)->tasks.begin(), (*list)->tasks.end(),
                               [&](const Task& t) { return t.id == ref.id; });
        Task* task = it == (*list)->tasks.end() ? nullptr : &*it;
        if (auto undone = undo_delete(task, ref.id, now); !undone) return task_fail(undone.error());
        restored.emplace_back(*list, task);
    }
    if (auto w = lists.write_all(); !w) return task_fail(std::move(w.error()));
    std::vector<Task> out;
    for (const auto& [list, task] : restored) out.push_back(as_shown(*task, deleted_ids(*list), now));
    return out;
}

TaskResult<std::uint64_t> purge_deleted_tasks(const TaskFolder& folder, std::uint64_t cutoff) {
    std::uint64_t count = 0;
    for_each_list(folder, "couldn't purge deleted tasks", [&](const std::string&, TaskFile& list) {
        std::set<std::string> removed;
        std::erase_if(list.tasks, [&](const Task& t) {
            if (!t.deleted_ms || *t.deleted_ms > cutoff) return false;
            removed.insert(t.id);
            return true;
        });
        if (removed.empty()) return false;
        drop_waits(list, removed);
        count += removed.size();
        return true;
    });
    return count;
}

TaskResult<std::vector<std::string>> archive_done(const TaskFolder& folder, std::uint64_t cutoff,
                                                  std::uint64_t now) {
    std::vector<std::string> keys;
    for_each_list(folder, "couldn't archive done tasks", [&](const std::string& key, TaskFile& list) {
        bool changed = false;
        for (Task& t : list.tasks) {
            if (t.status != TaskStatus::done || t.archived_ms || t.deleted_ms) continue;
            if (t.done_at_ms.value_or(t.updated_ms) >= cutoff) continue;
            t.archived_ms = now;
            keys.push_back(key);
            changed = true;
        }
        return changed;
    });
    return keys;
}

TaskResult<std::uint64_t> delete_archived(const TaskFolder& folder, const std::string& key) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    std::set<std::string> removed;
    std::uint64_t count = 0;
    std::erase_if(list->tasks, [&](const Task& t) {
        if (!t.archived_ms || t.deleted_ms) return false;
        removed.insert(t.id);
        ++count;
        return true;
    });
    if (count == 0) return count;
    drop_waits(*list, removed);
    if (auto w = write_task_list(folder, key, std::move(*list)); !w) return task_fail(std::move(w.error()));
    return count;
}

TaskResult<void> set_list_agents(const TaskFolder& folder, const std::string& key, bool enabled) {
    auto list = read_task_list(folder, key);
    if (!list) return task_fail(std::move(list.error()));
    list->agents = enabled;
    return write_task_list(folder, key, std::move(*list));
}

TaskResult<std::vector<ChangedTask>> run_bulk_change(const TaskFolder& folder,
                                                     const std::vector<BulkItem>& items,
                                                     const std::string& by, std::uint64_t now) {
    struct Touched {
        std::string site;
        TaskFile* list = nullptr;
        Task* task = nullptr;
        bool remove = false;
    };
    TaskListSet lists(folder);
    std::vector<Touched> touched;
    for (const BulkItem& item : items) {
        if (item.remove && by != "you") return task_fail(agents_cant_delete());
        auto it = std::find_if(touched.begin(), touched.end(), [&](const Touched& c) {
            return c.site == item.site && c.task->id == item.id;
        });
        if (it == touched.end()) {
            auto list = lists.get(item.site);
            if (!list) return task_fail(std::move(list.error()));
            Task* task = find_live(**list, item.id);
            if (!task) return task_fail(TaskError::not_found(item.site, item.id));
            touched.push_back({item.site, *list, task, false});
            it = touched.end() - 1;
        }
        Task& t = *it->task;
        if (item.status || item.priority) {
            if (auto g = agent_gate(t, by, it->site, it->list->agents, item.status, now); !g)
                return task_fail(std::move(g.error()));
            const std::uint64_t previous = t.updated_ms;
            if (item.priority) t.priority = *item.priority;
            if (item.status) set_task_status(t, *item.status, by, now);
            t.done = t.status == TaskStatus::done;
            t.updated_ms = std::max(now, saturating_add(previous, 1));
        }
        if (item.remove) it->remove = true;
    }
    for (Touched& c : touched) {
        if (c.remove) c.task->deleted_ms = now;
    }
    if (auto w = lists.write_all(); !w) return task_fail(std::move(w.error()));
    std::vector<ChangedTask> out;
    for (const Touched& c : touched) out.push_back({c.site, as_shown(*c.task, deleted_ids(*c.list), now)});
    return out;
}

TaskResult<AgentsTodayRows> agents_today_rows(const TaskFolder& folder, std::uint64_t, std::uint64_t) {
    AgentsTodayRows out;
    for (const std::string& key : task_list_keys(folder)) {
        auto list = read_task_list(folder, key);
        if (!list) continue;
        for (Task& t : list->tasks) {
            if (!t.deleted_ms && !t.archived_ms) out.claims.push_back(std::move(t));
        }
    }
    return out;
}

} // namespace wyvel::tasks
