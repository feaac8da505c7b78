#include "core/runtimes/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtime_updates.hpp"
#include "core/runtimes/runtimes_of.hpp"

namespace wyvel::runtimes {
namespace {

// After the services' state: the runtimes hand it their list of extension builds.
void make(engine::Engine& engine) { start_runtimes(engine); }

asio::awaitable<Status> late_start(engine::SubsystemStart& start) {
    auto& engine = *start.engine;
    // Packaged runtimes and uv's Pythons are read off the start-up path; the state follows.
    engine.runtimes->tasks.spawn(start.executor, startup_runtime_refresh(start.engine));
    engine.runtimes->tasks.spawn(start.executor, run_update_checks(start.engine));
    start.keep("runtimes", engine.runtimes->tasks);
    co_return Status{};
}

void stop(engine::Engine& engine) { stop_runtime_work(engine); }

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "runtimes",
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .late_start = late_start,
        .stop = stop,
    };
}

} // namespace wyvel::runtimes

namespace wyvel::engine {

std::shared_ptr<runtimes::RuntimesState>& runtimes_of(Engine& engine) { return engine.runtimes; }
const std::shared_ptr<runtimes::RuntimesState>& runtimes_of(const Engine& engine) { return engine.runtimes; }

} // namespace wyvel::engine
