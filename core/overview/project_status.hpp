#pragma once
// A site's project status as clients show it before they trust or apply its project files: what
// the files ask for, where each setting comes from, what applying would replace, and whether to
// offer it.

#include "core/engine/engine_error.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

// The status with its members sorted by name; JSON null for a folder without project files.
// NoSite for an unknown name. Blocks (reads trust.json and the project files).
engine::EngineResult<nlohmann::json> site_project_status(const engine::Engine& engine, const std::string& name);

} // namespace wyvel::overview
