#include "core/sites/site_aliases.hpp"

#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/project/host_names.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::sites {
namespace {

using engine::EngineError;
using engine::EngineResult;

bool given_by_project_file(const Site& site, const std::string& label) {
    if (!site.project) return false;
    const auto& sources = site.project->merge.alias_sources;
    auto it = sources.find(label);
    return it != sources.end() &&
           (it->second == project::SettingSource::committed || it->second == project::SettingSource::local);
}

bool contains(const std::vector<std::string>& list, const std::string& label) {
    return std::ranges::find(list, label) != list.end();
}

// Settings can outlive their site; only a site in the table holds its aliases.
bool serves_site(const std::vector<Site>& table, const std::string& name) {
    return std::ranges::any_of(
        table, [&](const Site& s) { return s.name == name && s.origin != SiteOrigin::Service; });
}

}  // namespace

EngineResult<std::vector<std::string>> set_site_aliases(engine::Engine& engine, const std::string& name,
                                                        const std::vector<std::string>& names) {
    auto found = site_by_name(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const Site& site = *found;
    if (site.origin == SiteOrigin::Service) {
        return std::unexpected(EngineError::invalid(
            fmt::format("{} belongs to a service, so it can't have aliases.", site.domain)));
    }
    const auto tld = engine::tld_snapshot(engine);
    const auto table = sites_snapshot(engine);
    std::vector<std::string> labels;
    std::vector<std::string> fresh;  // labels the site doesn't have yet
    for (const auto& typed : names) {
        auto label = project::check_site_name(typed, tld);
        if (!label) return std::unexpected(EngineError::invalid(label.error().message()));
        if (*label == site.name || contains(labels, *label) || given_by_project_file(site, *label)) continue;
        if (!contains(site.settings->aliases, *label)) {
            if (auto taken = check_workspace_host_free(*table, *label, site.name, tld, "name")) {
                return std::unexpected(EngineError::invalid(std::move(*taken)));
            }
            fresh.push_back(*label);
        }
        labels.push_back(std::move(*label));
    }
    if (labels.size() > max_site_aliases) {
        return std::unexpected(
            EngineError::invalid(fmt::format("A site can have up to {} aliases.", max_site_aliases)));
    }
    // Checked again under the lock: two requests that passed the table's check at once must not
    // both take one alias.
    auto saved = engine::change_settings_checked(engine, [&](config::Config& config) -> EngineResult<void> {
        for (const auto& [other, settings] : config.sites) {
            if (other == name || !serves_site(*table, other)) continue;
            for (const auto& label : fresh) {
                if (contains(settings.aliases, label)) {
                    return std::unexpected(EngineError::invalid(
                        fmt::format("{}.{} is already an alias of {}.{}. Pick another name.", label,
                                    config.tld, other, config.tld)));
                }
            }
        }
        config::site_settings_entry(config, name).aliases = labels;
        return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    refresh_sites(engine);
    return labels;
}

}  // namespace wyvel::sites
