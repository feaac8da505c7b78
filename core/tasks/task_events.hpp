#pragma once
// A task's activity: what happened to it, kept in the main database beside the task row.

#include "core/api/records/task_answers.hpp"
#include "core/codec/record_options.hpp"
#include "core/store/sqlite.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::tasks {

inline constexpr std::int64_t events_kept_per_task = 200;

std::string_view to_text(EventKind kind);

namespace sqlite = store::sqlite;
using sqlite::Connection;
using sqlite::SqlResult;
using sqlite::SqlStatus;

// Appends the entries (their own times ignored) at `at_ms` and trims the task's history to the
// newest 200. No entries, no SQL at all.
SqlStatus add_task_event(Connection& conn, std::string_view site, std::string_view id,
                         const std::vector<TaskEvent>& entries, std::uint64_t at_ms);

// The newest `limit` entries, oldest first.
SqlResult<std::vector<TaskEvent>> read_task_activity(Connection& conn, std::string_view site, std::string_view id,
                                                     std::uint64_t limit);

// Copies every entry of one task to another place, in order (a move).
SqlStatus copy_task_activity(Connection& conn, std::string_view from_site, std::string_view from_id,
                             std::string_view to_site, std::string_view to_id);

} // namespace wyvel::tasks
