#pragma once
// The engine's side of databases and their backups: the databases of the running database
// services, the one job per service that a backup, restore or drop runs as, the daily scheduler
// and the backups view. The state lives here; the engine holds it as `backups`.

#include "core/api/bodies/database_bodies.hpp"
#include "core/api/job_step.hpp"
#include "core/api/records/backup_records.hpp"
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

using api::DatabaseTarget;
using api::DropDatabase;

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
// Why a service whose start was asked for isn't running: "{title} didn't start. {reason}. Its log is
// in Logs (service:{id})." with the reason's surrounding white space and closing full stops dropped.
std::string service_start_error(const services::Service& service, std::string_view reason);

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
