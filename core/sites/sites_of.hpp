#pragma once
// The sites' tables in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/sites/subsystem.cpp.

#include <memory>

namespace wyvel::sites {
class SiteRegistry;
class SiteVisits;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<sites::SiteRegistry>& sites_of(Engine& engine);
const std::shared_ptr<sites::SiteRegistry>& sites_of(const Engine& engine);
std::shared_ptr<sites::SiteVisits>& visits_of(Engine& engine);
const std::shared_ptr<sites::SiteVisits>& visits_of(const Engine& engine);

} // namespace wyvel::engine
