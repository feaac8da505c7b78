#pragma once
// The extra host names a site answers to beside its own.

#include "core/engine/engine_error.hpp"

#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

// The most aliases one site keeps.
inline constexpr std::size_t max_site_aliases = 20;

// Replaces the site's own aliases with the labels of `names`, in order, each once: the site's own
// name and aliases its project file gives are left out, and a label another site uses is refused.
// Saves, refreshes the table and gives the stored list. Blocks.
engine::EngineResult<std::vector<std::string>> set_site_aliases(engine::Engine& engine,
                                                                const std::string& name,
                                                                const std::vector<std::string>& names);

}  // namespace wyvel::sites
