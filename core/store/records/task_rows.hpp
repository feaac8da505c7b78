#pragma once
// Task rows of the main store, and the one-time import of the task-list files and terminals index
// that older versions kept instead, and that the daemon keeps while its database can't be opened.

#include "core/store/store_handle.hpp"
#include "core/api/records/task_record.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::store {

// Writes the task's row with every column. With `upsert` an existing (site, id) takes every new
// value; without, it fails with the constraint error and changes nothing.
StoreStatus upsert_task_row(Connection& conn, std::string_view site, const Task& task, bool upsert);

struct ImportProblem {
    std::filesystem::path file;
    std::string why;
};

struct ImportOutcome {
    std::vector<std::filesystem::path> tasks_files;     // the task-list files imported
    std::optional<std::filesystem::path> terminals_file;  // the terminals index, when imported
    std::size_t tasks = 0;
    std::size_t terminals = 0;
    std::vector<ImportProblem> problems;  // files that couldn't be read; they stay where they are
};

// The `.json` regular files of the old task folder, sorted by path; none when it is missing.
std::vector<std::filesystem::path> list_legacy_task_files(const std::filesystem::path& tasks_dir);

// Imports every old task list of `tasks_dir` and `terminals_dir`/terminals.json into the finished
// tables, inside the caller's transaction. Files that can't be read become problems; an SQL
// failure fails it all. Moves and deletes nothing.
StoreResult<ImportOutcome> import_legacy_files(Connection& conn, const std::filesystem::path& tasks_dir,
                                               const std::filesystem::path& terminals_dir);

} // namespace wyvel::store
