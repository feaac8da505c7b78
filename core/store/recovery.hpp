#pragma once
// The whole-database copies kept beside the main store, and the recovery that uses the daily one
// when the main store is found damaged.

#include "core/store/store_error.hpp"
#include "core/store/store_handle.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace wyvel::store {

inline constexpr std::string_view daily_copy_name = "wyvel.db.bak-daily";

// Writes a consistent, compacted copy of the database to `target` through a temporary file
// beside it (`target` with its last extension replaced by "tmp"), replacing an older copy in one
// rename. Runs on the database thread, or on the opening thread before that exists.
StoreStatus save_daily_copy(Connection& conn, const std::filesystem::path& target);

// Whether the daily copy in the store's folder should be made: it is missing or unreadable, dated
// in the future, or at least a day old.
bool daily_copy_due(const StoreHandle& handle,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
bool daily_copy_due(const std::filesystem::path& store_dir, std::chrono::system_clock::time_point now);

struct Recovered {
    Connection conn;
    std::string message;  // for the user; the first notice of the open
};

// Moves a damaged database, its side files and links to its blob files aside, then restores the
// daily copy or starts a new database. Runs on the opening thread.
StoreResult<Recovered> recover_damaged_store(const std::filesystem::path& db, const std::string& reason);

} // namespace wyvel::store
