#include "core/terminals/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminal_routes.hpp"
#include "core/terminals/terminals_of.hpp"
#include "core/terminals/terminals_start.hpp"

namespace wyvel::terminals {
namespace {

void load(const std::shared_ptr<engine::Engine>& engine) { start_terminals(engine); }

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    // The supervisor comes after the state was loaded; shells open only once the API runs.
    if (auto& supervisor = start.engine->supervisor) start.engine->terminals->child_records = supervisor->child_records();
    start.tasks->spawn(start.executor, refresh_terminal_folders(start.engine->terminals));
    start.tasks->spawn(start.executor, save_output_loop(start.engine->terminals));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "terminals",
        .load = load,
        .add_routes = add_routes,
        .start = start,
        .close = stop_terminals,
    };
}

} // namespace wyvel::terminals

namespace wyvel::engine {

std::shared_ptr<terminals::TerminalRegistry>& terminals_of(Engine& engine) { return engine.terminals; }
const std::shared_ptr<terminals::TerminalRegistry>& terminals_of(const Engine& engine) {
    return engine.terminals;
}

} // namespace wyvel::engine
