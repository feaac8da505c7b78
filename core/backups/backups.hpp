#pragma once
// The engine's side of databases and their backups: the databases of the running database
// services, the one job per service that a backup, restore or drop runs as, the daily scheduler
// and the backups view. The state lives here; the engine holds it as `backups`.

#include "core/api/bodies/database_bodies.hpp"
#include "core/api/job_step.hpp"
#include "core/backups/backup_files.hpp"
#include "core/backups/db_tools.hpp"
#include "core/base/runtime.hpp"
#include "core/codec/record_options.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/engine/engine_error.hpp"
#include "core/services/service_list.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::api {
struct WyvelState;
}
namespace wyvel::config {
struct Config;
}

namespace wyvel::backups {

using JobStep = api::NewSiteStep;

struct BackupJob {
    std::string service;
    std::string kind; // backup, restore, drop
    std::string title;
    std::vector<JobStep> steps;
    std::string state = "running";
    std::optional<std::string> error;
    std::uint64_t started_at_ms = 0;
};
BOOST_DESCRIBE_STRUCT(BackupJob, (), (service, kind, title, steps, state, error, started_at_ms))

struct DatabaseServiceView {
    std::string service;
    std::string label;
    DatabaseEngine engine = DatabaseEngine::mysql;
    bool running = false;
    std::vector<std::string> databases;
};
BOOST_DESCRIBE_STRUCT(DatabaseServiceView, (), (service, label, engine, running, databases))

// GET /v1/backups: the settings, where backups go, and each database service's databases with
// their backups, newest run first in time.
struct BackupDatabase {
    std::string name;
    bool exists = false;
    std::uint64_t total_size = 0;
    bool skipped = false;
    std::vector<Backup> backups;
};
BOOST_DESCRIBE_STRUCT(BackupDatabase, (), (name, exists, total_size, skipped, backups))

struct BackupService {
    std::string id;
    std::string label;
    DatabaseEngine engine = DatabaseEngine::mysql;
    bool running = false;
    std::vector<BackupDatabase> databases;
    std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(BackupService, (), (id, label, engine, running, databases, error))

struct BackupsView {
    config::BackupSettings settings;
    std::string folder;
    std::string display_folder;
    std::optional<std::uint64_t> last_run_at_ms;
    std::optional<std::uint64_t> next_run_at_ms;
    std::vector<BackupService> services;
    std::vector<BackupJob> jobs;
};
BOOST_DESCRIBE_STRUCT(BackupsView, (), (settings, folder, display_folder, last_run_at_ms, next_run_at_ms, services,
                                        jobs))

using api::DatabaseTarget;

struct CreatedDatabase {
    std::string service;
    std::string label;
    std::string name;
    std::string url;
    bool created = false;
};
BOOST_DESCRIBE_STRUCT(CreatedDatabase, (), (service, label, name, url, created))

struct DatabaseUrl {
    std::string service;
    std::string label;
    std::string name;
    std::string url;
};
BOOST_DESCRIBE_STRUCT(DatabaseUrl, (), (service, label, name, url))

using api::DropDatabase;

struct DroppedDatabase {
    std::string service;
    std::string name;
    std::string backup;
};
BOOST_DESCRIBE_STRUCT(DroppedDatabase, (), (service, name, backup))

// How a user's terminal starts the service's own command-line client; the daemon never runs it.
struct DatabaseClient {
    std::string program;
    std::vector<std::string> args;
    std::string command; // for sh
};
BOOST_DESCRIBE_STRUCT(DatabaseClient, (), (program, args, command))

// What the subsystem keeps while the daemon runs; each map has its own lock, never held across
// an await or a tool run.
struct BackupsState {
    struct Listed {
        std::chrono::steady_clock::time_point at;
        std::vector<std::string> names;
    };

    std::mutex jobs_lock;
    std::map<std::string, BackupJob> jobs;

    std::mutex listed_lock;
    std::map<std::string, Listed> listed;

    std::mutex errors_lock;
    std::map<std::string, std::string> errors; // the last failed whole-service run

    std::mutex last_run_lock; // also serialises the writes of the last-run file
    std::optional<std::map<std::string, std::uint64_t>> last_run;

    std::mutex starting_lock;
    std::set<std::string> starting;

    // The backup files as the last scan of the backups folder found them, newest first; none
    // before the first scan and after the folder changes.
    std::mutex backup_files_lock;
    std::optional<std::vector<Backup>> backup_files;

    // Limits of the tools, the scheduler's clock and its periods; tests shorten them.
    RunLimits limits;
    std::function<std::uint64_t()> clock = now_unix_ms;
    std::chrono::milliseconds first_check{30'000};
    std::chrono::milliseconds check_every{60'000};
    std::chrono::milliseconds start_wait{60'000};
};

std::shared_ptr<BackupsState> make_state();

inline constexpr std::string_view last_run_file = ".wyvel-backups.json";

// The configured folder, else <data dir>/backups.
std::filesystem::path backups_dir(const engine::Engine& engine, const config::BackupSettings& settings);

// Databases.
// Where the service's clients are and the port it listens on.
ServiceTarget service_target(const engine::Engine& engine, const services::Service& service);
engine::EngineResult<services::Service> database_service_by_id(const engine::Engine& engine, std::string_view id);
asio::awaitable<engine::EngineResult<std::vector<DatabaseServiceView>>> list_databases(
    std::shared_ptr<engine::Engine> engine, std::optional<std::string> service);
asio::awaitable<engine::EngineResult<CreatedDatabase>> create_database(std::shared_ptr<engine::Engine> engine,
                                                                       DatabaseTarget target);
// Neither the service's state nor the database's existence matters.
asio::awaitable<engine::EngineResult<DatabaseUrl>> database_url(std::shared_ptr<engine::Engine> engine,
                                                                DatabaseTarget target);
// Reads the settings, the install folder and the process table; changes nothing. Blocks (looks
// for the program).
engine::EngineResult<DatabaseClient> database_client(const engine::Engine& engine, std::string_view service_id,
                                                     std::optional<std::string> database);
asio::awaitable<engine::EngineResult<DroppedDatabase>> drop_database(std::shared_ptr<engine::Engine> engine,
                                                                     DropDatabase request);

// Backups: starts the run as a job of the service and returns at once.
engine::EngineResult<void> backup_one_database(const std::shared_ptr<engine::Engine>& engine,
                                               const services::Service& service,
                                               std::optional<std::string> database, Reason reason);
asio::awaitable<engine::EngineResult<void>> backup_now(std::shared_ptr<engine::Engine> engine,
                                                       std::optional<std::string> service,
                                                       std::optional<std::string> database);
// Checks what it can, claims the service and restores in the background: a safety backup of
// the database it replaces first, and nothing restored when that fails. An imported dump only
// ever goes into a new database, so it needs no safety backup.
engine::EngineResult<void> restore_database_backup(const std::shared_ptr<engine::Engine>& engine, std::string id,
                                                   std::optional<std::string> into, bool imported = false);
asio::awaitable<engine::EngineResult<void>> delete_backup(std::shared_ptr<engine::Engine> engine, std::string id);
// Rescans the backups folder into the cached list; a scan that fails keeps the list as it was.
asio::awaitable<void> scan_backups_folder(std::shared_ptr<engine::Engine> engine);
// The newest backup time of each database service in the state's service rows.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);
engine::EngineResult<void> apply_backup_settings(engine::Engine& engine, config::BackupSettings settings);
asio::awaitable<engine::EngineResult<void>> set_backup_skip(std::shared_ptr<engine::Engine> engine,
                                                            std::string service, std::string database, bool skip);
asio::awaitable<BackupsView> backups_view(std::shared_ptr<engine::Engine> engine);

// The scheduler: the UTC moment the daily run at `minutes` after local midnight was last due.
std::uint64_t daily_due_ms(std::uint64_t now_ms, std::int32_t offset_minutes, std::uint32_t minutes);
std::optional<std::uint32_t> parse_time_of_day(std::string_view text);
// Runs until the engine is gone; holds it only during a check.
asio::awaitable<void> run_backup_scheduler(std::weak_ptr<engine::Engine> engine);

} // namespace wyvel::backups

namespace wyvel::codec {

template <>
struct Options<backups::BackupJob> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "kind", .required = true},
        {.member = "title", .required = true},   {.member = "steps", .required = true},
        {.member = "state", .required = true},   {.member = "error", .omit_default = true},
        {.member = "started_at_ms", .required = true},
    };
};

// Every member of the database answers is required.
template <>
struct Options<backups::DatabaseServiceView> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "label", .required = true},
        {.member = "engine", .required = true},  {.member = "running", .required = true},
        {.member = "databases", .required = true},
    };
};
template <>
struct Options<backups::CreatedDatabase> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true}, {.member = "label", .required = true},
        {.member = "name", .required = true},    {.member = "url", .required = true},
        {.member = "created", .required = true},
    };
};
template <>
struct Options<backups::DatabaseUrl> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true},
        {.member = "label", .required = true},
        {.member = "name", .required = true},
        {.member = "url", .required = true},
    };
};
template <>
struct Options<backups::DroppedDatabase> {
    static constexpr FieldOption fields[] = {
        {.member = "service", .required = true},
        {.member = "name", .required = true},
        {.member = "backup", .required = true},
    };
};
template <>
struct Options<backups::DatabaseClient> {
    static constexpr FieldOption fields[] = {
        {.member = "program", .required = true},
        {.member = "args", .required = true},
        {.member = "command", .required = true},
    };
};

template <>
struct Options<backups::Backup> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},       {.member = "service", .required = true},
        {.member = "database", .required = true}, {.member = "engine", .required = true},
        {.member = "created_at_ms", .required = true}, {.member = "size", .required = true},
        {.member = "reason", .required = true},
    };
};

template <>
struct Options<backups::BackupDatabase> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true},
                                             {.member = "exists", .required = true},
                                             {.member = "total_size", .required = true},
                                             {.member = "backups", .required = true}};
};

template <>
struct Options<backups::BackupService> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "label", .required = true},
                                             {.member = "engine", .required = true},
                                             {.member = "running", .required = true},
                                             {.member = "databases", .required = true},
                                             {.member = "error", .omit_default = true}};
};

template <>
struct Options<backups::BackupsView> {
    static constexpr FieldOption fields[] = {{.member = "settings", .required = true},
                                             {.member = "folder", .required = true},
                                             {.member = "display_folder", .required = true},
                                             {.member = "last_run_at_ms", .omit_default = true},
                                             {.member = "next_run_at_ms", .omit_default = true},
                                             {.member = "services", .required = true},
                                             {.member = "jobs", .required = true}};
};

} // namespace wyvel::codec
