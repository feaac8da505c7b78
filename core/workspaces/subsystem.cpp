/*
 * Plugs workspaces into the engine as a subsystem by returning a table of functions. make has to
 * run before start and before the engine's workspace jobs are used, since it creates the shared
 * WorkspaceJobs that start reads through a pointer.
 */
#include "core/workspaces/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/routes.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <cstdlib>

namespace wyvel::workspaces {
namespace {

void make(engine::Engine& engine) {
    engine.workspaces = std::make_shared<WorkspaceJobs>();
#ifdef WYVEL_TEST_OVERRIDES
    // A test build may make one phase of the add job throw, as a step that breaks would.
    if (const char* phase = std::getenv("WYVEL_TEST_WORKSPACE_THROW_IN")) engine.workspaces->throw_in = phase;
#endif
}

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.keep("branch workspaces", start.engine->workspaces->tasks);
    co_return Status{};
}

void stop(engine::Engine& engine) { stop_workspace_jobs(engine); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "workspaces",
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
        .stop = stop,
    };
}

} // namespace wyvel::workspaces

namespace wyvel::engine {

// Both overloads return the engine's own pointer by reference, so it mustn't outlive the engine.
// Through the const one the pointer can't be replaced, but the jobs it points to can still change.
std::shared_ptr<workspaces::WorkspaceJobs>& workspaces_of(Engine& engine) { return engine.workspaces; }
const std::shared_ptr<workspaces::WorkspaceJobs>& workspaces_of(const Engine& engine) {
    return engine.workspaces;
}

} // namespace wyvel::engine
