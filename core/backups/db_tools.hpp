#pragma once
// The servers' own client programs run against one database service: listing, creating and
// dropping databases, dumping one into a backup file and restoring one. Every run has a time
// limit and ends its whole process group when the limit passes. All of these block.

#include "core/backups/backup_error.hpp"
#include "core/backups/backup_files.hpp"
#include "core/platform/child_process.hpp"
#include "core/services/running/mongo_wire.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::backups {

struct ServiceTarget {
    std::filesystem::path folder; // the install folder the clients are found in
    std::uint16_t port = 0;
    DatabaseEngine engine = DatabaseEngine::mysql;
};

// Set from any thread to stop the runs that share it.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

struct RunLimits {
    std::chrono::milliseconds limit = std::chrono::hours(6);     // dumps and restores
    std::chrono::milliseconds short_limit = std::chrono::minutes(2); // listing, create, drop, checks
    CancelToken cancel;
};

// The command of a client program of the service with its connection arguments; no password is
// ever on it (the local servers take root without one).
BackupResult<platform::SpawnRequest> client_command(const ServiceTarget& target, std::string_view program);

// The service's SQL client (mysql, mariadb or psql) with its connection arguments.
BackupResult<platform::SpawnRequest> sql_client(const ServiceTarget& target);

// "{name}" unless it holds "=", which PostgreSQL's tools would read as a connection string.
std::string quote_option_value(std::string_view name);

// The last six non-empty lines of a client's error output, or "it stopped without saying why".
std::string error_tail(std::string_view bytes);
// "it didn't finish within 6 hours, so it was stopped" and the like.
std::string limit_words(std::chrono::milliseconds limit);

// Name checks of the dump, restore and drop: valid for the engine and not the server's own.
BackupResult<void> check_db_name(DatabaseEngine engine, std::string_view name);

// MongoDB is reached through its wire protocol, without a shell: one element of the reply's
// "databases" array gives its name; the listing is sorted by byte order.
services::MongoResult<std::string> listed_database_name(const services::BsonValue& element);
services::MongoResult<std::vector<std::string>> mongo_list_databases(std::uint16_t port);
services::MongoResult<void> mongo_drop_database(std::uint16_t port, std::string_view name);

// The databases of the service, sorted, the server's own left out.
BackupResult<std::vector<std::string>> list_service_databases(const ServiceTarget& target,
                                                              const RunLimits& limits = {});
// The listed database a wanted name names: exactly, else (MySQL, MariaDB) the one that differs
// only in case; several such are ambiguous.
BackupResult<std::optional<std::string>> match_database_name(DatabaseEngine engine,
                                                           const std::vector<std::string>& listed,
                                                           std::string_view wanted);
// True when it was made, false when it was there already.
BackupResult<bool> create_service_database(const ServiceTarget& target, std::string_view name,
                                           const RunLimits& limits = {});
// The exact name the server has for a name typed by the user.
BackupResult<std::string> resolve_existing_database(const ServiceTarget& target, std::string_view name,
                                                    const RunLimits& limits = {});
BackupResult<void> drop_service_database(const ServiceTarget& target, std::string_view exact_name,
                                         const RunLimits& limits = {});

// Dumps one database into <folder>/<service>/<database>/. The file is written under a hidden
// temporary name and renamed only when the tool exited 0 and the file passed its check, so a
// failed dump never leaves or replaces a backup.
BackupResult<Backup> dump_database(const ServiceTarget& target, std::string_view service_folder,
                                   std::string_view database, const std::filesystem::path& folder, Reason reason,
                                   std::uint64_t now_ms, const RunLimits& limits = {});

// Whether the file can be restored into the service, changing nothing: a MySQL or MariaDB script
// is read whole first and refused when it could reach beyond its one database. `own_backup` is
// false for a dump made elsewhere, which only changes the advice.
BackupResult<void> check_restore(const ServiceTarget& target, const std::filesystem::path& file,
                                 DatabaseEngine backup_engine, std::string_view database, bool own_backup,
                                 const RunLimits& limits = {});
// Loads the backup into the database; with `replace` the database is dropped and made anew first.
BackupResult<void> restore_database(const ServiceTarget& target, const std::filesystem::path& file,
                                    std::string_view database, bool replace, const RunLimits& limits = {});

} // namespace wyvel::backups
