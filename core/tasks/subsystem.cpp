#include "core/tasks/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/tasks/task_ops.hpp"
#include "core/tasks/task_routes.hpp"
#include "core/tasks/task_state.hpp"
#include "core/tasks/tasks_of.hpp"

namespace wyvel::tasks {
namespace {

void make(engine::Engine& engine) { engine.tasks = std::make_shared<TaskState>(); }

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start.tasks->spawn(start.executor, run_task_sweep(start.engine));
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "tasks",
        .make_state = make,
        .add_routes = add_routes,
        .start = start,
    };
}

} // namespace wyvel::tasks

namespace wyvel::engine {

std::shared_ptr<tasks::TaskState>& tasks_of(Engine& engine) { return engine.tasks; }
const std::shared_ptr<tasks::TaskState>& tasks_of(const Engine& engine) { return engine.tasks; }

} // namespace wyvel::engine
