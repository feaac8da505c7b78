#pragma once
// The task lists as files, one JSON file a list in the data directory's `tasks` folder: where the
// boards live while the database can't be opened. Callers hold the task-file lock from an
// operation's first read to its last write; nothing here blocks others by itself.

#include "core/api/records/task_record.hpp"
#include "core/tasks/task_error.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::tasks {

using store::TaskFile;

// The folder of the list files; the file-backed task operations take it where the database ones
// take a connection.
struct TaskFolder {
    std::filesystem::path path;
};

// A list as read: missing gives the empty list (agents on, next id 1). A file that can't be read
// whole or isn't a task list is `Read` and is left exactly as it is, so no later write can put
// a shorter list over it. Deletion times live in each task's `deleted_ms`.
TaskResult<TaskFile> read_task_list(const TaskFolder& folder, std::string_view key);

// The list's file as the list's JSON, replaced atomically; `Io` when any step fails, the old
// file then staying as it was.
TaskResult<void> write_task_list(const TaskFolder& folder, std::string_view key, TaskFile list);

// The lists an operation read, as they were: none for a list that had no file.
using ListsAsRead = std::map<std::string, std::optional<TaskFile>, std::less<>>;

// Writes the changed lists in key order. When one fails, the lists already written get back what
// they held (a list that had no file loses the new one) and the first error is given.
TaskResult<void> write_task_lists(const TaskFolder& folder, const std::map<std::string, TaskFile>& changed,
                                  const ListsAsRead& as_read);

// The lists one operation reads and writes together (a move, a bulk change, a restore): each is
// read once, and all of them are written back at the end by write_task_lists.
class TaskListSet {
public:
    explicit TaskListSet(TaskFolder folder) : folder_(std::move(folder)) {}
    // The list, read on first use; it stays where it is while the set lives.
    TaskResult<TaskFile*> get(const std::string& key);
    TaskResult<void> write_all() const;

private:
    TaskFolder folder_;
    std::map<std::string, TaskFile> lists_;
    ListsAsRead as_read_;
};

// The list keys of the folder's files, in key order; none when the folder can't be listed.
std::vector<std::string> task_list_keys(const TaskFolder& folder);

} // namespace wyvel::tasks
