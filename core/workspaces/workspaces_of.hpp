#pragma once
// The branch-workspace jobs in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/workspaces/subsystem.cpp.

#include <memory>

namespace wyvel::workspaces {
struct WorkspaceJobs;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<workspaces::WorkspaceJobs>& workspaces_of(Engine& engine);
const std::shared_ptr<workspaces::WorkspaceJobs>& workspaces_of(const Engine& engine);

} // namespace wyvel::engine
