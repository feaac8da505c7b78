#pragma once
// The names of a site's .env for the desktop app: values only where they are safe to show, and
// whether the site's own variables in Quenlo agree with each.

#include "core/engine/engine_error.hpp"
#include "core/sites/folders/env_file.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

struct DotenvEntry {
    std::string key;
    std::optional<std::string> value;  // only when it may be shown
    std::optional<bool> same;          // only when the site has a variable of this name

    bool operator==(const DotenvEntry&) const = default;
};

// One entry per name, in name order.
std::vector<DotenvEntry> dotenv_entries(const sites::EnvMap& env, const std::map<std::string, std::string>& own);

// NoSite for an unknown name; a .env that can't be read lists nothing. Blocks.
engine::EngineResult<std::vector<DotenvEntry>> site_dotenv_entries(const engine::Engine& engine, const std::string& name);

nlohmann::ordered_json dotenv_json(const std::vector<DotenvEntry>& entries);

} // namespace wyvel::overview
