#pragma once
// A site's project status as clients show it before they trust or apply its project files: what
// the files ask for, where each setting comes from, what applying would replace, and whether to
// offer it.

#include "core/api/bodies/change_bodies.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/project_merge.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::sites {
struct Site;
}

namespace wyvel::overview {

// The site, which must have project files: NoSite for an unknown name, Invalid "{domain} has no
// wyvel.toml. Add one with wyvel init." for a folder without them.
engine::EngineResult<sites::Site> site_with_project(const engine::Engine& engine, const std::string& name);
engine::EngineError no_project_file(const sites::Site& site);

// PHP serves the site, also as the server Laravel Octane runs.
bool site_served_by_php(const sites::Site& site);

// The differences applying the project file replaces, in the merge's order: HTTPS and the document
// root always, a runtime version only where that runtime serves the site.
std::vector<project::ProjectOverride> replaced_by_apply(const sites::Site& site);

// Drops the site's own setting for each key (php, node, docroot, secure; others are skipped) so
// that the project file's value applies, saves and refreshes the sites. Blocks.
engine::EngineResult<void> clear_site_settings(engine::Engine& engine, const sites::Site& site,
                                               const std::vector<std::string>& keys);

// The status with its members sorted by name; JSON null for a folder without project files.
// NoSite for an unknown name. Blocks (reads trust.json and the project files).
engine::EngineResult<nlohmann::json> site_project_status(const engine::Engine& engine, const std::string& name);

// Hides the offer to apply the site's project file until the file's settings change or the daemon
// restarts. Invalid for a site without project files.
engine::EngineResult<void> dismiss_project_changes(engine::Engine& engine, const std::string& name);

// Lets the project file's value of `key` (php, node, docroot, secure) apply by dropping the site's
// own setting; `shown` is the file's value as the user saw it. Gives "Using {file}'s {label}".
// Blocks (reads the project files, saves the settings).
engine::EngineResult<std::string> use_project_file_value(engine::Engine& engine, const std::string& name,
                                                         const std::string& key, const std::optional<std::string>& shown);

// The fix of a projectDiffers check: takes the chosen setting from the project file when it still
// hides the file's value the user saw. Blocks.
engine::EngineResult<std::string> fix_project_differs(engine::Engine& engine, const sites::Site& site,
                                                     const std::optional<api::CheckAbout>& choice);

} // namespace wyvel::overview
