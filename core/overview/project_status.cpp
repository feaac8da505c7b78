#include "core/overview/project_status.hpp"

#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/config/trust_file.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/overview/overview_of.hpp"
#include "core/overview/site_overview.hpp"
#include "core/project/apply_review.hpp"
#include "core/project/trust_state.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_kind.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace wyvel::overview {
namespace {

bool dismissed(const engine::Engine& engine, const sites::Site& site) {
    if (!overview_of(engine)) return false;
    auto& state = *overview_of(engine);
    std::lock_guard lock(state.dismissals_lock);
    auto found = state.dismissals.find(site.folder.string());
    return found != state.dismissals.end() && found->second == site.project->settings_fingerprint;
}

// "PHP 8.4", "Node 22", "document root: public", "HTTPS: on".
std::string file_setting_label(std::string_view key, std::string_view value) {
    if (key == "php") return fmt::format("PHP {}", value);
    if (key == "node") return fmt::format("Node {}", value);
    if (key == "docroot") return fmt::format("document root: {}", value);
    return fmt::format("HTTPS: {}", value == "true" ? "on" : "off");
}

bool offer_of(const project::ProjectMerge& merge, const sites::ProjectView& view) {
    const bool runs_something = !merge.processes.empty() || !merge.services.empty() || !merge.env.empty();
    if (runs_something && merge.trust != project::TrustState::trusted) return true;
    if (!view.replaces.empty()) return true;
    return std::any_of(view.service_states.begin(), view.service_states.end(),
                       [](sites::Readiness state) { return state != sites::Readiness::on; });
}

} // namespace

engine::EngineError no_project_file(const sites::Site& site) {
    return engine::EngineError::invalid(fmt::format("{} has no wyvel.toml. Add one with wyvel init.", site.domain));
}

engine::EngineResult<sites::Site> site_with_project(const engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (site && !site->project) return std::unexpected(no_project_file(*site));
    return site;
}

bool site_served_by_php(const sites::Site& site) {
    return sites::served_by_php(site.kind) || site.kind.framework == "Laravel Octane";
}

std::vector<project::ProjectOverride> replaced_by_apply(const sites::Site& site) {
    std::vector<project::ProjectOverride> replaces;
    if (!site.project) return replaces;
    const bool php = site_served_by_php(site);
    const bool node = site.settings->node_version.has_value() || runtimes::is_node_app(site);
    for (const auto& difference : site.project->merge.overrides) {
        const auto& key = difference.key;
        if (key == "secure" || key == "docroot" || (key == "php" && php) || (key == "node" && node))
            replaces.push_back(difference);
    }
    return replaces;
}

engine::EngineResult<void> clear_site_settings(engine::Engine& engine, const sites::Site& site,
                                               const std::vector<std::string>& keys) {
    const bool php = site_served_by_php(site);
    const bool node_app = runtimes::is_node_app(site);
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        auto& own = config::site_settings_entry(config, site.name);
        for (const auto& key : keys) {
            if (key == "php") {
                if (php) own.runtime_version.reset();
            } else if (key == "node") {
                // A Node app without a Node version of its own keeps its Node line in the runtime version.
                if (own.node_version) own.node_version.reset();
                else if (node_app) own.runtime_version.reset();
            } else if (key == "secure") {
                own.secure = false, own.secure_chosen = false;
            } else if (key == "docroot") {
                own.docroot.reset();
            }
        }
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    sites::refresh_sites(engine);
    return {};
}

engine::EngineResult<nlohmann::json> site_project_status(const engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (!site->project) return nlohmann::json(nullptr);

    const auto config = engine::config_snapshot(engine);
    auto built = site_processes::build_site_view(engine, config, *site);
    sites::ProjectView view = std::move(*built.project);
    const auto& merge = site->project->merge;
    if (merge.trust == project::TrustState::changed) {
        const auto store = config::read_trust_file(data_dir_of(engine));
        if (auto part = project::trust_record_parts(store.folders, site->folder,
                                                    project::read_project_files(site->folder, "test")))
            view.changed_because = *part;
    }
    std::error_code ec;
    view.repo = std::filesystem::symlink_status(site->folder / ".git", ec).type() != std::filesystem::file_type::not_found &&
                !ec;
    for (const auto& difference : replaced_by_apply(*site)) view.replaces.push_back(sites::project_difference_of(difference));
    view.offer = !dismissed(engine, *site) && offer_of(merge, view);
    // nlohmann::json keeps its members sorted by name.
    return nlohmann::json(codec::encode_json(view));
}

engine::EngineResult<void> dismiss_project_changes(engine::Engine& engine, const std::string& name) {
    auto site = site_with_project(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (overview_of(engine)) {
        auto& state = *overview_of(engine);
        std::lock_guard lock(state.dismissals_lock);
        // Only parked and linked folders land here, so the bound is never reached in practice.
        if (state.dismissals.size() >= state.cache_limit) state.dismissals.clear();
        state.dismissals[site->folder.string()] = site->project->settings_fingerprint;
    }
    engine::emit_state_changed(engine);
    return {};
}

engine::EngineResult<std::string> use_project_file_value(engine::Engine& engine, const std::string& name,
                                                         const std::string& key, const std::optional<std::string>& shown) {
    using engine::EngineError;
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (key != "php" && key != "node" && key != "docroot" && key != "secure") {
        return std::unexpected(EngineError::invalid(
            fmt::format("{} can't be taken from wyvel.toml. Choose php, node, docroot or secure.", key)));
    }
    if (!site->project) return std::unexpected(no_project_file(*site));

    const auto project = project::read_project_files(site->folder, "test");
    if (project.failure) {
        return std::unexpected(EngineError::invalid(project.problems.empty() ? std::string("wyvel.toml can't be read.")
                                                                             : project.problems.front().text));
    }
    const std::string file = project.local_keys.contains(key) ? "wyvel.local.toml" : "wyvel.toml";
    if (key == "php" && !site_served_by_php(*site)) {
        return std::unexpected(
            EngineError::invalid(fmt::format("{} isn't served by PHP, so {}'s php isn't used.", site->domain, file)));
    }
    const auto& asked = project.settings;
    std::optional<std::string> value;
    std::string what;
    if (key == "php") {
        value = asked.php, what = "the PHP version";
    } else if (key == "node") {
        value = asked.node, what = "the Node version";
    } else if (key == "docroot") {
        value = asked.docroot, what = "a document root";
    } else {
        if (asked.secure) value = *asked.secure ? "true" : "false";
        what = "HTTPS";
    }
    if (!value) return std::unexpected(EngineError::invalid(fmt::format("{} doesn't set {}.", file, what)));
    const auto label = file_setting_label(key, *value);
    if (shown && *shown != *value) {
        return std::unexpected(EngineError::invalid(
            fmt::format("{} changed since you looked: it asks for {} now. Look at it again.", file, label)));
    }

    auto cleared = clear_site_settings(engine, *site, {key});
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return fmt::format("Using {}'s {}", file, label);
}

engine::EngineResult<std::string> fix_project_differs(engine::Engine& engine, const sites::Site& site,
                                                     const std::optional<api::CheckAbout>& choice) {
    using engine::EngineError;
    if (!choice) {
        return std::unexpected(
            EngineError::invalid("Choose the setting to take from wyvel.toml on the site's Overview."));
    }
    if (!site.project) return std::unexpected(no_project_file(site));
    for (const auto& difference : replaced_by_apply(site)) {
        if (difference.key != choice->key) continue;
        if (difference.project_value != choice->shown) {
            return std::unexpected(EngineError::invalid(
                fmt::format("{} changed since you looked: it asks for {} now. Look at the Overview again.",
                            difference.from_local_file ? "wyvel.local.toml" : "wyvel.toml",
                            file_setting_label(difference.key, difference.project_value))));
        }
        return use_project_file_value(engine, site.name, choice->key, choice->shown);
    }
    return std::unexpected(EngineError::invalid(
        fmt::format("Quenlo's {} setting for {} doesn't hide {}'s now. Look at the Overview again.",
                    project::setting_label(choice->key), site.name,
                    site.project->merge.has_committed_file ? "wyvel.toml" : "wyvel.local.toml")));
}

} // namespace wyvel::overview
