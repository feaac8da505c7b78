#include "core/sites/folders/layout_changes.hpp"

#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

namespace wyvel::sites {
namespace {

using engine::EngineError;
using engine::EngineResult;

EngineResult<void> as_engine(LayoutResult done) {
    if (!done) return std::unexpected(EngineError::layout(std::move(done.error())));
    return {};
}

// One layout change: saved and announced only when the operation succeeds.
EngineResult<void> change_layout(engine::Engine& engine, const std::function<LayoutResult(config::Preferences&)>& change) {
    auto saved = engine::change_settings_checked(
        engine, [&change](config::Config& config) { return as_engine(change(*config.preferences)); });
    if (!saved) return saved;
    engine::emit_state_changed(engine);
    return {};
}

ShownSites shown_now(const engine::Engine& engine) { return movable_site_names(*sites_snapshot(engine)); }

} // namespace

ShownSites movable_site_names(const std::vector<Site>& sites) {
    ShownSites names;
    for (const auto& site : sites) {
        if (site.origin == SiteOrigin::Parked || site.origin == SiteOrigin::Linked) names.insert(site.name);
    }
    return names;
}

EngineResult<Site> move_site_checks(const engine::Engine& engine, const std::string& name) {
    auto site = site_by_name(engine, name);
    if (!site) return site;
    switch (site->origin) {
    case SiteOrigin::Parked:
    case SiteOrigin::Linked: return site;
    case SiteOrigin::Service: return std::unexpected(EngineError::no_site(name));
    case SiteOrigin::Workspace: break;
    }
    std::string parent = "its site";
    for (const auto& w : engine::workspaces_snapshot(engine)) {
        if (w.name == name) parent = w.parent;
    }
    return std::unexpected(EngineError::invalid(fmt::format(
        "{0} is a branch workspace, listed under {1}, so it can't be moved on its own. Move {1} instead.", name, parent)));
}

EngineResult<void> place_site(engine::Engine& engine, const std::string& site, const api::PlaceTarget& to,
                              std::optional<std::size_t> index) {
    if (auto checked = move_site_checks(engine, site); !checked) return std::unexpected(std::move(checked.error()));
    const auto shown = shown_now(engine);
    return change_layout(engine, [&](config::Preferences& p) { return site_layout_move(p, shown, site, to, index); });
}

EngineResult<std::string> create_site_group(engine::Engine& engine, const api::GroupCreateBody& body) {
    for (const auto& site : body.sites) {
        if (auto checked = move_site_checks(engine, site); !checked) return std::unexpected(std::move(checked.error()));
    }
    std::array<std::uint8_t, 4> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        return std::unexpected(EngineError::other("couldn't draw random bytes for the group's id"));
    }
    std::string id;
    auto made = change_layout(engine, [&](config::Preferences& p) -> LayoutResult {
        auto created = site_layout_group_create(p, body.name, body.sites, body.index, body.unstar, random);
        if (!created) return std::unexpected(std::move(created.error()));
        id = std::move(*created);
        return {};
    });
    if (!made) return std::unexpected(std::move(made.error()));
    return id;
}

EngineResult<void> change_site_group(engine::Engine& engine, const std::string& id, const api::GroupChange& change) {
    return change_layout(engine, [&](config::Preferences& p) { return site_layout_group_change(p, id, change); });
}

EngineResult<void> remove_site_group(engine::Engine& engine, const std::string& id) {
    const auto shown = shown_now(engine);
    return change_layout(engine, [&](config::Preferences& p) { return site_layout_group_remove(p, shown, id); });
}

nlohmann::ordered_json site_layout_view(const engine::Engine& engine) {
    const auto prefs = engine::preferences_snapshot(engine);
    auto groups = nlohmann::ordered_json::array();
    for (const auto& g : prefs.site_groups) {
        groups.push_back({{"collapsed", g.collapsed}, {"id", g.id}, {"name", g.name}, {"sites", g.sites}});
    }
    return {{"pinnedSites", prefs.pinned_sites}, {"siteGroups", std::move(groups)}, {"siteOrder", prefs.site_order}};
}

} // namespace wyvel::sites
