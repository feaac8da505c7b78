#pragma once
// The new-site jobs in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/new_sites/subsystem.cpp.

#include <memory>

namespace wyvel::new_sites {
struct NewSiteJobs;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<new_sites::NewSiteJobs>& new_sites_of(Engine& engine);
const std::shared_ptr<new_sites::NewSiteJobs>& new_sites_of(const Engine& engine);

} // namespace wyvel::engine
