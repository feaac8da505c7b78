#pragma once
// Serving a folder anywhere on the disk as a site under a chosen name, and the name check every
// operation that adds a host name shares.

#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

// The site of that name in the published table, or NoSite.
engine::EngineResult<Site> site_by_name(const engine::Engine& engine, const std::string& name);

// Invalid with the sentence to show when another site, branch workspace or alias uses `label`. A
// site of exactly that name whose folder is `folder` is exempt, so a folder can be linked again.
engine::EngineResult<void> check_workspace_site_name(const engine::Engine& engine, const std::string& label,
                                                     const std::optional<std::filesystem::path>& folder,
                                                     std::string_view field_word);

// Links the folder under the host label made from `name` (a leading "www." dropped), replacing an
// earlier link of that label, saves the settings and refreshes the table. Gives the new site;
// NoSite when the refreshed table lacks it although the link was saved. Blocks.
engine::EngineResult<Site> add_site_from_folder(engine::Engine& engine, const std::string& name,
                                                const std::filesystem::path& folder);

} // namespace wyvel::sites
