#pragma once
// A site's project status as clients show it before they trust or apply its project files: what
// the files ask for, where each setting comes from, what applying would replace, and whether to
// offer it.

#include "core/engine/engine_error.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

// The status with its members sorted by name; JSON null for a folder without project files.
// NoSite for an unknown name. Blocks (reads trust.json and the project files).
engine::EngineResult<nlohmann::json> site_project_status(const engine::Engine& engine, const std::string& name);

// Lets the project file's value of `key` (php, node, docroot, secure) apply by dropping the site's
// own setting; `shown` is the file's value as the user saw it. Gives "Using {file}'s {label}".
// Blocks (reads the project files, saves the settings).
engine::EngineResult<std::string> use_project_file_value(engine::Engine& engine, const std::string& name,
                                                         const std::string& key, const std::optional<std::string>& shown);

} // namespace wyvel::overview
