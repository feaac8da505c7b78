#include "core/site_processes/project_trust.hpp"

#include "core/base/log.hpp"
#include "core/config/site_settings.hpp"
#include "core/config/trust_file.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/file/project_file_write.hpp"
#include "core/project/trust_state.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <mutex>

namespace wyvel::site_processes {
namespace {

constexpr const char* log_target = "wyvel_core::engine::project";

// The sites served from the folder whose trust changed; never-trusted ones wait for their next start.
std::vector<std::string> sites_to_restart(const engine::Engine& engine, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    const auto canonical = config::canonical_folder(folder);
    if (!canonical) return names;
    for (const auto& site : *sites::sites_snapshot(engine)) {
        if (!site.project || site.project->merge.trust != project::TrustState::changed) continue;
        if (config::canonical_folder(site.folder) == canonical) names.push_back(site.name);
    }
    return names;
}

bool from_project_file(const sites::Site& site, const std::string& id) {
    if (!site.project) return false;
    const auto& sources = site.project->merge.process_sources;
    auto found = sources.find(id);
    return found != sources.end() &&
           (found->second == project::SettingSource::committed || found->second == project::SettingSource::local);
}

} // namespace

engine::EngineResult<std::vector<std::string>> trust_site_folder(engine::Engine& engine, const std::string& name,
                                                                 const std::string& fingerprint) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (site->origin == sites::SiteOrigin::Service) {
        return std::unexpected(engine::EngineError::invalid(fmt::format(
            "{} is Quenlo's address for a service, so it has no folder to trust.", site->domain)));
    }
    auto restart = sites_to_restart(engine, site->folder);
    std::expected<void, project::ProjectError> granted;
    {
        std::lock_guard lock(trust_lock_of(engine));
        // The project's review shows none of the repository's hooks, so only a key the user gave
        // through the repository's own question carries over; none is made here.
        granted = project::grant_folder_trust(data_dir_of(engine), site->folder, fingerprint,
                                              project::recorded_git_key(data_dir_of(engine), site->folder));
    }
    sites::refresh_sites(engine);
    if (!granted) return std::unexpected(project::project_engine_error(granted.error()));
    return restart;
}

asio::awaitable<ProjectStarts> start_project_processes(std::shared_ptr<engine::Engine> engine, std::string name) {
    ProjectStarts outcome;
    if (!supervisor_of(*engine)) co_return outcome;
    auto site = sites::site_by_name(*engine, name);
    if (!site || !site->project) co_return outcome;
    for (const auto& process : site->settings->processes) {
        if (!from_project_file(*site, process.id) || !process.keep_running || process.once) continue;
        if (status_is_active(
                supervisor_of(*engine)->process_status(supervisor::process_key(name, process.id))))
            continue;
        auto started = co_await start_site_process(engine, name, process.id);
        if (started) outcome.started.push_back(process.name);
        else outcome.problems.push_back(fmt::format("Couldn't start {}: {}", process.name, started.error().text()));
    }
    co_return outcome;
}

asio::awaitable<void> restart_trusted_sites(std::weak_ptr<engine::Engine> weak, std::vector<std::string> names) {
    for (const auto& name : names) {
        auto engine = weak.lock();
        if (!engine) co_return;
        const auto outcome = co_await start_project_processes(engine, name);
        for (const auto& problem : outcome.problems)
            log::warn(log_target, "couldn't start a project file's process", {{"site", name}, {"error", problem}});
    }
}

engine::EngineResult<bool> copy_folder_trust_and_refresh(engine::Engine& engine, const std::filesystem::path& source,
                                                         const std::filesystem::path& target) {
    std::expected<bool, project::ProjectError> copied;
    {
        std::lock_guard lock(trust_lock_of(engine));
        copied = project::copy_folder_trust(data_dir_of(engine), source, target);
    }
    if (!copied) return std::unexpected(project::project_engine_error(copied.error()));
    if (*copied) sites::refresh_sites(engine);
    return *copied;
}

engine::EngineResult<bool> untrust_site_folder(engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (site->origin == sites::SiteOrigin::Service) return false;
    std::expected<bool, project::ProjectError> revoked;
    {
        std::lock_guard lock(trust_lock_of(engine));
        revoked = project::revoke_folder_trust(data_dir_of(engine), site->folder);
    }
    if (!revoked) return std::unexpected(project::project_engine_error(revoked.error()));
    sites::refresh_sites(engine);
    return *revoked;
}

} // namespace wyvel::site_processes
