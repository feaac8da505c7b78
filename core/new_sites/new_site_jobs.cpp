#include "core/new_sites/new_site_jobs.hpp"

#include "core/api/state.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/engine/operations.hpp"
#include "core/new_sites/new_sites_of.hpp"
#include "core/platform/child_process.hpp"
#include "core/running/command_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace wyvel::new_sites {
namespace {

bool blank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Runs `change` on the job when it is still listed, then announces the state either way.
void change_job(engine::Engine& engine, std::string_view name, const std::function<void(NewSiteJob&)>& change) {
    if (new_sites_of(engine)) {
        std::lock_guard hold(new_sites_of(engine)->lock);
        if (auto found = new_sites_of(engine)->jobs.find(name); found != new_sites_of(engine)->jobs.end())
            change(found->second.job);
    }
    engine::emit_state_changed(engine);
}

// How long a dismissed job's command has to end before it is killed.
constexpr std::chrono::milliseconds stop_grace{2000};

} // namespace

NewSiteJob new_site_job(std::string name, std::string path, std::string dir) {
    NewSiteJob job{std::move(name), std::move(path), std::move(dir), {}, {}, "running", std::nullopt};
    for (auto label : new_site_step_labels) job.steps.push_back({std::string(label), "waiting", std::nullopt});
    return job;
}

std::shared_ptr<JobControl> record_new_site_job(engine::Engine& engine, NewSiteJob job) {
    auto control = std::make_shared<JobControl>();
    if (new_sites_of(engine)) {
        std::lock_guard hold(new_sites_of(engine)->lock);
        auto name = job.name;
        new_sites_of(engine)->jobs.insert_or_assign(std::move(name),
                                                    NewSiteJobs::Entry{std::move(job), control});
    }
    engine::emit_state_changed(engine);
    return control;
}

void append_new_site_log(engine::Engine& engine, std::string_view name, std::string_view text) {
    const auto plain = running::strip_terminal_escapes(text);
    std::vector<std::string> lines;
    std::string_view rest = plain;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!blank(line)) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    change_job(engine, name, [&lines](NewSiteJob& job) {
        for (auto& line : lines) job.log.push_back(std::move(line));
        if (job.log.size() > new_site_log_lines)
            job.log.erase(job.log.begin(), job.log.end() - static_cast<std::ptrdiff_t>(new_site_log_lines));
    });
}

void set_new_site_step(engine::Engine& engine, std::string_view name, std::size_t index, std::string state,
                       std::optional<std::string> meta) {
    change_job(engine, name, [&](NewSiteJob& job) {
        if (index >= job.steps.size()) return;
        job.steps[index].state = std::move(state);
        if (meta) job.steps[index].meta = std::move(meta);
    });
}

void finish_new_site_done(engine::Engine& engine, std::string_view name, std::chrono::steady_clock::time_point start) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    change_job(engine, name, [seconds](NewSiteJob& job) {
        job.state = "done";
        job.log.push_back(fmt::format("Done in {} s", seconds));
    });
}

void finish_new_site_failed(engine::Engine& engine, std::string_view name, std::string error) {
    change_job(engine, name, [&error](NewSiteJob& job) {
        job.state = "failed";
        job.error = std::move(error);
        for (auto& step : job.steps) {
            if (step.state == "running") step.state = "failed";
        }
    });
}

void dismiss_new_site_job(engine::Engine& engine, std::string_view name) {
    std::shared_ptr<JobControl> control;
    if (new_sites_of(engine)) {
        std::lock_guard hold(new_sites_of(engine)->lock);
        if (auto found = new_sites_of(engine)->jobs.find(name); found != new_sites_of(engine)->jobs.end()) {
            control = std::move(found->second.control);
            new_sites_of(engine)->jobs.erase(found);
        }
    }
    engine::emit_state_changed(engine);
    if (!control) return;
    control->stopped = true;
    std::optional<platform::Pid> group;
    {
        std::lock_guard hold(control->lock);
        group = control->group;
    }
    if (group) platform::kill_process_tree(*group, stop_grace);
}

std::optional<NewSiteJob> new_site_job_copy(engine::Engine& engine, std::string_view name) {
    if (!new_sites_of(engine)) return std::nullopt;
    std::lock_guard hold(new_sites_of(engine)->lock);
    auto found = new_sites_of(engine)->jobs.find(name);
    if (found == new_sites_of(engine)->jobs.end()) return std::nullopt;
    return found->second.job;
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    state.new_sites = nlohmann::ordered_json::array();
    if (!new_sites_of(engine)) return;
    std::lock_guard hold(new_sites_of(engine)->lock);
    for (const auto& [name, entry] : new_sites_of(engine)->jobs)
        state.new_sites.push_back(codec::encode_json(entry.job));
}

} // namespace wyvel::new_sites
