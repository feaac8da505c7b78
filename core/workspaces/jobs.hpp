#pragma once
// The table of branch-workspace jobs (add, merge, remove) as clients follow them in the state
// record: one job per workspace at a time, each with its stop signal. Every change announces the
// state after the table's lock is let go.

#include "core/api/records/workspace_records.hpp"
#include "core/base/task_group.hpp"
#include "core/engine/engine_error.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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

namespace wyvel::workspaces {

class HandOvers;
using api::WorkspaceJob;

// While a job runs its log keeps this many newest lines.
inline constexpr std::size_t job_log_lines = 300;

struct WorkspaceJobs {
    struct Entry {
        WorkspaceJob job;
        std::stop_source stop;
    };
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> jobs;
    // The jobs' tasks; the daemon stops them with its other groups.
    TaskGroup tasks;
    // How long a database service that is starting is waited for.
    std::chrono::milliseconds service_wait = std::chrono::seconds(60);
    // A test build's phase of the add job whose work throws; empty in every other build.
    std::string throw_in;
    // The local model's hand-overs, which merges and removals wait for; none until they are made.
    std::shared_ptr<HandOvers> hand_overs;
};

// A job record: "running", the steps waiting, nothing logged.
WorkspaceJob new_job(std::string name, std::string site, std::string kind, const std::vector<std::string>& labels);

// Lists the job, replacing an ended one of its name; a running one refuses it as busy unless its
// kind is `replaceable` (a merge handing over to its removal), whose log the new job keeps.
engine::EngineResult<std::stop_token> start_workspace_job(engine::Engine& engine, WorkspaceJob job,
                                                          std::optional<std::string_view> replaceable = std::nullopt);

// Without a meta the step keeps the one it has.
void set_job_step(engine::Engine& engine, std::string_view name, std::size_t index, std::string state,
                  std::optional<std::string> meta = std::nullopt);
// The step "running", its meta kept.
void begin_job_step(engine::Engine& engine, std::string_view name, std::size_t index);
// A blank line is not kept.
void append_job_log(engine::Engine& engine, std::string_view name, std::string line);
std::vector<std::string> copy_job_log(engine::Engine& engine, std::string_view name);
void mark_job_done(engine::Engine& engine, std::string_view name);
// Running steps become "failed"; the text is the error and, unless it was logged already, the
// log's last line.
void mark_job_failed(engine::Engine& engine, std::string_view name, std::string text, bool logged = false);
// The step that was running when the job failed.
void fail_running_step(engine::Engine& engine, std::string_view name);

// Asks the running job of that name to stop.
engine::EngineResult<void> cancel_workspace_job(engine::Engine& engine, const std::string& name);
// Asks every running job to stop, as the daemon shuts down.
void stop_workspace_jobs(engine::Engine& engine);
// Forgets an ended job of that name; a running one stays.
void dismiss_workspace_job(engine::Engine& engine, std::string_view name);

std::optional<WorkspaceJob> job_copy(engine::Engine& engine, std::string_view name);

// The `workspaceJobs` member of the state record, in name order.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

// A workspace error as the engine carries it, with its answer status.
engine::EngineError workspace_error(std::string text, std::uint16_t status = 400);

} // namespace wyvel::workspaces
