#pragma once
// Backups are plain files under the backups folder: <folder>/<service>/<database>/<file>. The
// layout and the file name carry every fact of a backup, so the folder itself is the index.

#include "core/api/records/backup_records.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/service_views.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::backups {

using services::DatabaseEngine;

struct ParsedBackupName {
    std::int64_t created_at_ms = 0;
    Reason reason = Reason::manual;
    DatabaseEngine engine = DatabaseEngine::mysql;
};

// "MySQL", "MariaDB", "PostgreSQL", "MongoDB".
std::string_view engine_display_name(DatabaseEngine engine);
std::string_view engine_extension(DatabaseEngine engine);

// YYYY-MM-DD_HHMMSS-<reason word>.<extension>, in UTC.
std::string backup_file_name(std::int64_t created_at_ms, Reason reason, DatabaseEngine engine);
std::optional<ParsedBackupName> parse_backup_file_name(std::string_view name);
std::optional<Reason> parse_backup_reason(std::string_view word);
std::optional<std::int64_t> unix_ms_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day,
                                               std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// The file an id names, inside its service's database folder; none for any id that could leave
// it. Does not look at the disk.
std::optional<std::filesystem::path> backup_path(const std::filesystem::path& folder, std::string_view id);

// Every backup under the folder, newest first (equal times by id). Unreadable parts are skipped.
std::vector<Backup> list_backup_files(const std::filesystem::path& folder);

// The ids that pruning deletes: older than keep_days, never the newest backup of a database.
std::vector<std::string> select_prunable_backups(const std::vector<Backup>& files, std::uint64_t now_ms,
                                                 std::uint32_t keep_days);
// Deletes them; a failed deletion is logged and passed over. Blocks.
void prune_old_backups(const std::filesystem::path& folder, std::uint32_t keep_days);

bool is_valid_mongodb_name(std::string_view name);
// The databases a server owns, as the listing filters them (ASCII case ignored for MySQL and
// MariaDB only).
bool is_system_database_name(DatabaseEngine engine, std::string_view name);
// The same with ASCII case ignored for every engine: dumps, restores and drops leave them alone.
bool is_system_database(DatabaseEngine engine, std::string_view name);
// Names typed by the user against names a server reported: equal after lower-casing.
bool eq_names(std::string_view a, std::string_view b);

std::string format_size(std::uint64_t bytes);
std::uint64_t now_unix_ms();

} // namespace wyvel::backups
