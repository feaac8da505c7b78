#include "core/monitor/subsystem.hpp"

#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/intake.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/monitor/routes/routes.hpp"

namespace wyvel::monitor {
namespace {

// The monitor's state is made at the engine's start, with the store it shares a fallback with
// (daemon/engine_start.cpp).
asio::awaitable<Status> late_start(engine::SubsystemStart& start) {
    if (start.engine->monitor) start.keep("monitor", start.engine->monitor->tasks);
    co_return Status{};
}

asio::awaitable<void> close(std::shared_ptr<engine::Engine> engine) {
    if (!engine->monitor) co_return;
    auto close_history = [monitor = engine->monitor] { close_monitor_history(*monitor); };
    co_await run_blocking(std::move(close_history));
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "monitor",
        .add_routes = add_routes,
        .late_start = late_start,
        .close = close,
    };
}

} // namespace wyvel::monitor

namespace wyvel::engine {

std::shared_ptr<monitor::MonitorState>& monitor_of(Engine& engine) { return engine.monitor; }
const std::shared_ptr<monitor::MonitorState>& monitor_of(const Engine& engine) { return engine.monitor; }

} // namespace wyvel::engine
