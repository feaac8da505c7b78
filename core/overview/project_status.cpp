#include "core/overview/project_status.hpp"

#include "core/config/trust_file.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/operations.hpp"
#include "core/project/trust_state.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/project_services.hpp"
#include "core/services/service_list.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/sites/link_folder.hpp"
#include "core/sites/site_kind.hpp"

#include <algorithm>
#include <filesystem>

namespace wyvel::overview {
namespace {

// Apply replaces the site's own HTTPS and document root, and a runtime version only where that
// runtime serves the site.
std::vector<project::ProjectOverride> replaced_by_apply(const sites::Site& site) {
    const bool php = sites::served_by_php(site.kind) || site.kind.framework == "Laravel Octane";
    const bool node = site.settings.node_version.has_value() || runtimes::is_node_app(site);
    std::vector<project::ProjectOverride> replaces;
    for (const auto& difference : site.project->merge.overrides) {
        const auto& key = difference.key;
        if (key == "secure" || key == "docroot" || (key == "php" && php) || (key == "node" && node))
            replaces.push_back(difference);
    }
    return replaces;
}

bool offer_of(const sites::ProjectView& view) {
    const auto& merge = view.project.merge;
    const bool runs_something = !merge.processes.empty() || !merge.services.empty() || !merge.env.empty();
    if (runs_something && merge.trust != project::TrustState::trusted) return true;
    if (!view.replaces.empty()) return true;
    return std::any_of(view.service_states.begin(), view.service_states.end(),
                       [](const std::string& state) { return state != "on"; });
}

} // namespace

engine::EngineResult<nlohmann::json> site_project_status(const engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (!site->project) return nlohmann::json(nullptr);

    const auto config = engine::config_snapshot(engine);
    auto built = site_processes::build_site_view(engine, config, *site);
    sites::ProjectView view = std::move(*built.project);
    const auto& merge = site->project->merge;
    if (merge.trust == project::TrustState::changed) {
        const auto store = config::read_trust_file(engine.data_dir);
        if (auto part = project::trust_record_parts(store.folders, site->folder,
                                                    project::read_project_files(site->folder, "test")))
            view.changed_because = std::string(project::changed_because_text(*part));
    }
    std::error_code ec;
    view.repo = std::filesystem::symlink_status(site->folder / ".git", ec).type() != std::filesystem::file_type::not_found &&
                !ec;
    view.replaces = replaced_by_apply(*site);
    view.offer = offer_of(view);

    auto out = sites::project_view_json(view);
    nlohmann::ordered_json labels = nlohmann::ordered_json::array();
    for (const auto& [service, ask] : merge.services) labels.push_back(services::describe_requested_service(service, ask));
    out["services"] = std::move(labels);
    // nlohmann::json keeps its members sorted by name.
    return nlohmann::json::parse(out.dump());
}

} // namespace wyvel::overview
