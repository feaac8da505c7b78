#pragma once
// New-site jobs as clients follow them in the state record: the request, the six steps, the log,
// and the table of jobs by site name with the operations a job's task reports through. Every
// change sends the state event after the table's lock is let go.

#include "core/api/job_step.hpp"
#include "core/api/records/new_site_records.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/base/async/keyed_lock.hpp"
#include "core/base/task_group.hpp"
#include "core/codec/record_options.hpp"
#include "core/platform/processes.hpp"

#include <boost/describe.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::config {
struct Config;
}
namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::new_sites {

// The body of POST /v1/sites/new.
using NewSiteRequest = api::NewSiteRequest;

using NewSiteStep = api::NewSiteStep;

inline constexpr std::array<std::string_view, 6> new_site_step_labels = {
    "Create the project with Laravel's installer",
    "Create the database",
    "Point .env at Quenlo",
    "Run migrations",
    "Build assets",
    "Serve it with HTTPS",
};

// While a job runs its log keeps this many newest lines.
inline constexpr std::size_t new_site_log_lines = 300;

// A fresh job: "running", the six steps waiting, nothing logged.
NewSiteJob new_site_job(std::string name, std::string path, std::string dir);

// What a dismissal of a running job needs: the stop flag its task checks between steps and the
// process group of the command it runs now.
struct JobControl {
    std::atomic<bool> stopped = false;
    std::mutex lock;
    std::optional<platform::Pid> group; // under `lock`
};

// The engine's table of jobs, and the limits of their commands (fields so tests can shorten them).
struct NewSiteJobs {
    struct Entry {
        NewSiteJob job;
        std::shared_ptr<JobControl> control;
    };
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> jobs;

    // One step command (the installer, a database client, the migrations).
    std::chrono::milliseconds step_limit = std::chrono::minutes(20);
    // The short commands whose output is collected (installing the installer, a database check).
    std::chrono::milliseconds install_limit = std::chrono::minutes(10);
    std::chrono::milliseconds check_limit = std::chrono::seconds(30);
    // How a service that is starting is waited for: checks and the pause after each.
    int service_checks = 120;
    std::chrono::milliseconds service_check_pause{500};
    // Tools installed once for every job (Composer, Laravel's installer): one install at a time.
    KeyedLock installs;
    // The jobs' tasks; the daemon stops them with its other groups.
    TaskGroup tasks;
};

// Records the job (replacing one of the same name) with a fresh control; announces the state.
std::shared_ptr<JobControl> record_new_site_job(engine::Engine& engine, NewSiteJob job);

// The job operations: each changes the job when it is still listed, then announces the state.
void append_new_site_log(engine::Engine& engine, std::string_view name, std::string_view text);
void set_new_site_step(engine::Engine& engine, std::string_view name, std::size_t index, std::string state,
                       std::optional<std::string> meta = std::nullopt);
void finish_new_site_done(engine::Engine& engine, std::string_view name, std::chrono::steady_clock::time_point start);
void finish_new_site_failed(engine::Engine& engine, std::string_view name, std::string error);

// Forgets the job (an unknown name is no error) and announces the state. A job still running is
// stopped: its task ends before its next step and the command it runs now has its process group
// ended. Blocks for the stop's grace period at most.
void dismiss_new_site_job(engine::Engine& engine, std::string_view name);

// A copy of the job, for tests and the task's own reads.
std::optional<NewSiteJob> new_site_job_copy(engine::Engine& engine, std::string_view name);

// The `newSites` member of the state record: the jobs in name order.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::new_sites
