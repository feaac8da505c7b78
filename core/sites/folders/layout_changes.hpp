#pragma once
// The Sites screen's layout as the engine changes it: each change runs one layout operation under
// the settings' write lock, saves only when it succeeds and announces the state.

#include "core/api/bodies/site_bodies.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/folders/layout.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

struct Site;

// The sites that come from a parked folder or a link.
ShownSites movable_site_names(const std::vector<Site>& sites);

// The site, when it may be placed on its own: NoSite for an unknown name and a service's site,
// Invalid for a branch workspace.
engine::EngineResult<Site> move_site_checks(const engine::Engine& engine, const std::string& name);

engine::EngineResult<void> place_site(engine::Engine& engine, const std::string& site, const api::PlaceTarget& to,
                                      std::optional<std::size_t> index);

// The new group's id.
engine::EngineResult<std::string> create_site_group(engine::Engine& engine, const api::GroupCreateBody& body);
engine::EngineResult<void> change_site_group(engine::Engine& engine, const std::string& id, const api::GroupChange& change);
engine::EngineResult<void> remove_site_group(engine::Engine& engine, const std::string& id);

// pinnedSites, siteGroups and siteOrder from a fresh copy of the settings, members in name order.
nlohmann::ordered_json site_layout_view(const engine::Engine& engine);

} // namespace wyvel::sites
