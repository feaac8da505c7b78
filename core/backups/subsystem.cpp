#include "core/backups/subsystem.hpp"

#include "core/backups/backups.hpp"
#include "core/backups/backups_of.hpp"
#include "core/backups/routes.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/env_periods.hpp"

namespace wyvel::backups {
namespace {

void make(engine::Engine& engine) {
    engine.backups = backups::make_state();
    // Tests run the daily backup check often rather than every minute.
    if (auto ms = engine::env_ms("WYVEL_BACKUP_CHECK_MS")) {
        engine.backups->first_check = *ms;
        engine.backups->check_every = *ms;
    }
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.tasks->spawn(start.executor, run_backup_scheduler(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "backups",
        // Backups fill in the service rows that services write in the state record.
        .after = {"services"},
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::backups

namespace wyvel::engine {

std::shared_ptr<backups::BackupsState>& backups_of(Engine& engine) { return engine.backups; }
const std::shared_ptr<backups::BackupsState>& backups_of(const Engine& engine) { return engine.backups; }

} // namespace wyvel::engine
