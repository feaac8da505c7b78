#pragma once
// The task operations on the list files, for when the database can't be opened: the same rules as
// the database ones of task_store.hpp, each a read, change and write of the lists it touches.
// The caller holds the task-file lock around each call. The files keep no activity.

#include "core/tasks/task_files.hpp"
#include "core/tasks/task_store.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::tasks {

TaskResult<SiteTasks> read_board(const TaskFolder& folder, std::string key, bool with_archived,
                                 std::uint64_t now);
// Each list as its own board read gives it; one that can't be read shows empty, with a warning.
TaskResult<std::vector<SiteTasks>> read_all_boards(const TaskFolder& folder,
                                                   const std::vector<std::string>& keys, bool with_archived,
                                                   std::uint64_t now);
TaskResult<TaskDetail> read_task_detail(const TaskFolder& folder, const std::string& key,
                                        const std::string& id, std::uint64_t now);
TaskResult<Task> insert_task(const TaskFolder& folder, const std::string& key, const NewTask& input,
                             std::uint64_t now);
TaskResult<TaskChange> run_task_change(const TaskFolder& folder, const std::string& key,
                                       const std::string& id, std::uint64_t now, bool needs_list,
                                       const TaskChangeFn& change);
// Every list file's claims that ran out; a list that can't be read is passed over.
TaskResult<std::vector<EndedClaim>> end_expired_claims(const TaskFolder& folder, std::uint64_t now);
TaskResult<void> reorder_list(const TaskFolder& folder, const std::string& key,
                              const std::vector<std::string>& ids);
TaskResult<std::vector<Task>> move_list_tasks(const TaskFolder& folder, const std::string& from,
                                              const std::string& to, const std::vector<std::string>& ids,
                                              std::uint64_t now);
TaskResult<std::vector<Task>> restore_deleted(const TaskFolder& folder, const std::vector<TaskRef>& refs,
                                              std::uint64_t now);
TaskResult<std::uint64_t> purge_deleted_tasks(const TaskFolder& folder, std::uint64_t cutoff);
TaskResult<std::vector<std::string>> archive_done(const TaskFolder& folder, std::uint64_t cutoff,
                                                  std::uint64_t now);
TaskResult<std::uint64_t> delete_archived(const TaskFolder& folder, const std::string& key);
TaskResult<void> set_list_agents(const TaskFolder& folder, const std::string& key, bool enabled);
TaskResult<std::vector<ChangedTask>> run_bulk_change(const TaskFolder& folder,
                                                     const std::vector<BulkItem>& items,
                                                     const std::string& by, std::uint64_t now);
// No activity rows; the claims are every task that is neither deleted nor archived.
TaskResult<AgentsTodayRows> agents_today_rows(const TaskFolder& folder, std::uint64_t since,
                                              std::uint64_t now);

} // namespace wyvel::tasks
