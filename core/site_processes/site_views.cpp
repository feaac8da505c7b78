#include "core/site_processes/site_views.hpp"

#include "core/api/state.hpp"
#include "core/base/text/site_address.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/breakpoint_table.hpp"
#include "core/engine/engine_access.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installed_versions.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/sites/project_services.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/site_processes/port_states_of.hpp"
#include "core/sites/folders/folder_facts.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/engine/site_url.hpp"

#include <algorithm>
#include <limits>

namespace wyvel::site_processes {

namespace fs = std::filesystem;

namespace {

std::map<std::string, supervisor::SettingSource> process_sources(
    const std::map<std::string, project::SettingSource>& sources) {
    std::map<std::string, supervisor::SettingSource> out;
    for (const auto& [id, source] : sources) {
        switch (source) {
        case project::SettingSource::wyvel: out.emplace(id, supervisor::SettingSource::wyvel); break;
        case project::SettingSource::committed: out.emplace(id, supervisor::SettingSource::committed); break;
        case project::SettingSource::local: out.emplace(id, supervisor::SettingSource::local); break;
        case project::SettingSource::none: break;
        }
    }
    return out;
}

} // namespace

bool PortStates::set(std::uint16_t port, bool answers) {
    std::lock_guard guard(lock_);
    auto [at, added] = states_.try_emplace(port, answers);
    if (added) return true;
    const bool changed = at->second != answers;
    at->second = answers;
    return changed;
}

void PortStates::keep_only(const std::vector<std::uint16_t>& ports) {
    std::lock_guard guard(lock_);
    std::erase_if(states_, [&](const auto& entry) { return !std::ranges::binary_search(ports, entry.first); });
}

bool PortStates::answers(std::uint16_t port) const {
    std::lock_guard guard(lock_);
    auto it = states_.find(port);
    return it == states_.end() || it->second;
}

namespace {

// The view with the folder's facts taken from `look`, so that many views share one look at the
// folders' notices.
sites::SiteView view_with(const engine::Engine& engine, const config::Config& config, const sites::Site& site,
                          const sites::FolderFactsCache::Look* look, engine::SitePorts ports) {
    sites::ViewLookups lookups;
    const auto* supervisor = supervisor_of(engine).get();
    lookups.php_version = [&]() -> std::string {
        if (!php_of(engine)) return site.settings->runtime_version.value_or(config.php_version);
        return runtimes::php::php_version_for_site(*php_of(engine), site, config.php_version).version;
    };
    lookups.node_version = [&] { return runtimes::node_runtime_for_site(config, site); };
    lookups.ruby_version = [&] { return runtimes::ruby_runtime_for_site(config, site); };
    lookups.go_version = [&] { return runtimes::go_runtime_for_site(config, site); };
    lookups.extra_runtime = [&]() -> std::optional<sites::RuntimeRef> {
        const auto* tool = runtimes::site_process_runtime(site);
        if (!tool) return std::nullopt;
        auto version = runtimes::read_trimmed_version(data_dir_of(engine) / "runtimes" / tool->dir);
        return sites::RuntimeRef{std::string(tool->name), version.value_or("system")};
    };
    lookups.python_default = config.python_version;
    lookups.status = [supervisor](const std::string& key) {
        return supervisor ? supervisor->process_status(key) : supervisor::ProcessStatus::stopped();
    };
    lookups.recent_log = [&engine](const std::string& key) {
        std::vector<std::string> lines;
        if (!logs_of(engine)) return lines;
        for (auto& line : logs_of(engine)->recent(key, 4)) lines.push_back(std::move(line.text));
        return lines;
    };
    lookups.processes = [&, supervisor] {
        if (!supervisor) return std::vector<supervisor::ProcessView>();
        if (!site.project) return supervisor::site_process_views(*supervisor, site.name, site.settings->processes);
        const auto sources = process_sources(site.project->merge.process_sources);
        return supervisor::site_process_views(*supervisor, site.name, site.settings->processes, &sources);
    };
    lookups.port_answers = [&engine](std::uint16_t port) {
        return !port_states_of(engine) || port_states_of(engine)->answers(port);
    };
    lookups.breakpoints = [&](const std::string& php) -> std::optional<std::uint32_t> {
        if (!php_of(engine) || !runtimes::php::php_version_installed(*php_of(engine), php))
            return std::nullopt;
        // Asking keeps the folder's breakpoints watched while clients show the site.
        return engine::peek_ide_breakpoints(*breakpoints_of(engine), site.folder);
    };
    if (look) lookups.folder_facts = [look, &site] { return look->facts(site.folder); };
    lookups.share = [&engine, &site] { return sharing::share_for_site(engine, site.name); };
    auto view = sites::site_view_of(site, lookups);
    view.url = site_address(view.secure, view.domain, ports.http, ports.https);
    if (view.project && !site.project->merge.services.empty()) {
        const auto configured = services::configured_services(services::list_services(config.services));
        view.project->services.clear();
        for (const auto& [name, ask] : site.project->merge.services) {
            view.project->services.push_back(services::describe_requested_service(name, ask));
            view.project->service_states.emplace_back(services::requested_service_state(name, ask, configured));
        }
    }
    return view;
}

} // namespace

sites::SiteView build_site_view(const engine::Engine& engine, const config::Config& config, const sites::Site& site) {
    const auto ports = engine::site_ports(engine);
    if (!sites_of(engine)) return view_with(engine, config, site, nullptr, ports);
    const auto look = sites_of(engine)->folder_facts->look();
    return view_with(engine, config, site, &look, ports);
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    const auto sites = sites::sites_snapshot(engine);
    const auto look = sites_of(engine)->folder_facts->look();
    std::vector<sites::SiteView> views;
    views.reserve(sites->size());
    const auto ports = engine::site_ports(engine);
    for (const auto& site : *sites)
        if (site.origin != sites::SiteOrigin::Service) views.push_back(view_with(engine, config, site, &look, ports));
    state.sites = sites_of(engine)->state_texts.texts(std::move(views));
}

} // namespace wyvel::site_processes
