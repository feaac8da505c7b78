/*
 * Keeps one job record per workspace name in a table shared through the engine and guarded by one
 * mutex. A caller builds a record with new_job and lists it with start_workspace_job, which hands
 * back a stop token for the work. The work then reports steps, log lines and its outcome by name,
 * through change_job. Cancelling signals the token and leaves the record alone, so a job counts as
 * running until its work marks it done or failed. Readers get copies made under the lock.
 */
#include "core/workspaces/jobs.hpp"

#include "core/api/state.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/config/config.hpp"
#include "core/engine/operations.hpp"
#include "core/project/host_names.hpp"
#include "core/running/command_output.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace wyvel::workspaces {
namespace {

// The callback runs with the table's lock held, and the mutex isn't recursive, so it must not call
// anything that locks the table again. An unlisted name changes nothing, though the state is still
// announced.
void change_job(engine::Engine& engine, std::string_view name, const std::function<void(WorkspaceJob&)>& change) {
    if (workspaces_of(engine)) {
        std::lock_guard hold(workspaces_of(engine)->lock);
        if (auto found = workspaces_of(engine)->jobs.find(name); found != workspaces_of(engine)->jobs.end())
            change(found->second.job);
    }
    engine::emit_state_changed(engine);
}

void keep_newest(std::vector<std::string>& log) {
    // Drops from the front: with 305 lines the first 5 go and 300 stay.
    if (log.size() > job_log_lines) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(job_log_lines));
}

} // namespace

engine::EngineError workspace_error(std::string text, std::uint16_t status) {
    return engine::EngineError::wrap(engine::EngineErrorKind::workspace, {std::move(text), std::nullopt, status});
}

WorkspaceJob new_job(std::string name, std::string site, std::string kind, const std::vector<std::string>& labels) {
    WorkspaceJob job;
    job.name = std::move(name);
    job.site = std::move(site);
    job.kind = std::move(kind);
    for (const auto& label : labels) job.steps.push_back({label, "waiting", std::nullopt});
    return job;
}

engine::EngineResult<std::stop_token> start_workspace_job(engine::Engine& engine, WorkspaceJob job,
                                                          std::optional<std::string_view> replaceable) {
    if (!workspaces_of(engine))
        return std::unexpected(engine::EngineError::other("Quenlo isn't ready to start jobs yet"));
    std::stop_token token;
    {
        // The busy check and the insertion share one lock, so two callers can't both find the name
        // free and start a job for it.
        std::lock_guard hold(workspaces_of(engine)->lock);
        auto& jobs = workspaces_of(engine)->jobs;
        if (auto found = jobs.find(job.name); found != jobs.end()) {
            const auto& old = found->second.job;
            if (old.state == "running") {
                if (!replaceable || old.kind != *replaceable) {
                    return std::unexpected(workspace_error(
                        fmt::format("{} is busy with another job. Wait for it to finish, then try again.", job.name),
                        409));
                }
                // The old lines are copied out and put before the new job's own, since the old
                // entry is overwritten below.
                auto log = old.log;
                log.insert(log.end(), job.log.begin(), job.log.end());
                job.log = std::move(log);
                keep_newest(job.log);
            }
        }
        // The entry gets a stop source of its own. When it replaces a running job, a later cancel
        // by name reaches the new job's token and no longer the old one's.
        WorkspaceJobs::Entry entry{std::move(job), std::stop_source()};
        token = entry.stop.get_token();
        // The key is taken before the entry is moved into the map, because the move empties the
        // name inside it.
        auto name = entry.job.name;
        jobs.insert_or_assign(std::move(name), std::move(entry));
    }
    engine::emit_state_changed(engine);
    return token;
}

void set_job_step(engine::Engine& engine, std::string_view name, std::size_t index, std::string state,
                  std::optional<std::string> meta) {
    change_job(engine, name, [&](WorkspaceJob& job) {
        // A step index past the end is ignored, so a job with fewer steps isn't written out of
        // bounds.
        if (index >= job.steps.size()) return;
        job.steps[index].state = std::move(state);
        // A step moved on without a new meta still says what it said.
        if (meta) job.steps[index].meta = std::move(meta);
    });
}

void begin_job_step(engine::Engine& engine, std::string_view name, std::size_t index) {
    change_job(engine, name, [&](WorkspaceJob& job) {
        if (index < job.steps.size()) job.steps[index].state = "running";
    });
}

void append_job_log(engine::Engine& engine, std::string_view name, std::string text) {
    // A hook's colours and cursor moves would reach every terminal that follows the job.
    const auto cleaned = running::strip_terminal_escapes(text);
    // The text is split before the table is locked, which keeps the lock short. "one\r\n\ntwo"
    // gives "one" and "two": the carriage return goes with its newline, the blank line is dropped,
    // and the last piece needs no newline.
    std::vector<std::string> lines;
    std::string_view rest(cleaned);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!trim_white(line).empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    change_job(engine, name, [&](WorkspaceJob& job) {
        for (auto& line : lines) job.log.push_back(std::move(line));
        keep_newest(job.log);
    });
}

std::vector<std::string> copy_job_log(engine::Engine& engine, std::string_view name) {
    auto job = job_copy(engine, name);
    return job ? job->log : std::vector<std::string>{};
}

void mark_job_done(engine::Engine& engine, std::string_view name) {
    change_job(engine, name, [](WorkspaceJob& job) { job.state = "done"; });
}

void mark_job_failed(engine::Engine& engine, std::string_view name, std::string text, bool logged) {
    change_job(engine, name, [&](WorkspaceJob& job) {
        for (auto& step : job.steps) {
            if (step.state == "running") step.state = "failed";
        }
        if (!logged) {
            // The text is copied here because it is moved into the error below; swapping the two
            // would log an emptied string.
            job.log.push_back(text);
            keep_newest(job.log);
        }
        job.state = "failed";
        job.error = std::move(text);
    });
}

void fail_running_step(engine::Engine& engine, std::string_view name) {
    change_job(engine, name, [](WorkspaceJob& job) {
        // Marks the first running step and leaves the job's own state and error as they are,
        // unlike mark_job_failed.
        auto running = std::find_if(job.steps.begin(), job.steps.end(), [](const auto& step) { return step.state == "running"; });
        if (running != job.steps.end()) running->state = "failed";
    });
}

engine::EngineResult<void> cancel_workspace_job(engine::Engine& engine, const std::string& name) {
    std::string_view rest = name;
    if (rest.size() > 3 && rest.starts_with("www.")) rest.remove_prefix(4);
    const auto label = project::host_label_from_name(rest);
    // The label is compared with the whole name as given, so a name the helper would alter is
    // refused as invalid before the table is searched.
    if (label.empty() || label.size() > 63 || label != name)
        return std::unexpected(engine::EngineError::invalid(fmt::format("{} isn't a branch workspace's name.", name)));
    if (workspaces_of(engine)) {
        std::lock_guard hold(workspaces_of(engine)->lock);
        if (auto found = workspaces_of(engine)->jobs.find(name);
            found != workspaces_of(engine)->jobs.end() && found->second.job.state == "running") {
            // This returns once the stop is requested, not once the work has ended. Stop callbacks
            // registered on the token run on this thread with the lock held, so they must not lock
            // the table.
            found->second.stop.request_stop();
            return {};
        }
    }
    return std::unexpected(workspace_error(fmt::format("Nothing is running for {}, so there's nothing to stop.", name), 404));
}

void stop_workspace_jobs(engine::Engine& engine) {
    if (!workspaces_of(engine)) return;
    std::lock_guard hold(workspaces_of(engine)->lock);
    for (auto& [name, entry] : workspaces_of(engine)->jobs) entry.stop.request_stop();
}

void dismiss_workspace_job(engine::Engine& engine, std::string_view name) {
    if (workspaces_of(engine)) {
        std::lock_guard hold(workspaces_of(engine)->lock);
        // A running job is kept because its work still reports by name, and those reports would be
        // lost without the entry.
        if (auto found = workspaces_of(engine)->jobs.find(name);
            found != workspaces_of(engine)->jobs.end() && found->second.job.state != "running")
            workspaces_of(engine)->jobs.erase(found);
    }
    engine::emit_state_changed(engine);
}

std::optional<WorkspaceJob> job_copy(engine::Engine& engine, std::string_view name) {
    if (!workspaces_of(engine)) return std::nullopt;
    std::lock_guard hold(workspaces_of(engine)->lock);
    auto found = workspaces_of(engine)->jobs.find(name);
    if (found == workspaces_of(engine)->jobs.end()) return std::nullopt;
    // Returns a copy, so the caller can read it after the lock is released while the work goes on
    // changing the original.
    return found->second.job;
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    // Cleared before the table is looked for, so that an engine without one yields an empty list
    // and not the previous one.
    state.workspace_jobs.clear();
    if (!workspaces_of(engine)) return;
    std::lock_guard hold(workspaces_of(engine)->lock);
    for (const auto& [name, entry] : workspaces_of(engine)->jobs) state.workspace_jobs.push_back(entry.job);
}

} // namespace wyvel::workspaces
