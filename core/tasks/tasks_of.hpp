#pragma once
// The task board's state in the engine, for code that shouldn't rebuild whenever the engine's record
// changes. Defined in core/tasks/subsystem.cpp.

#include <memory>

namespace wyvel::tasks {
struct TaskState;
}

namespace wyvel::engine {

struct Engine;

std::shared_ptr<tasks::TaskState>& tasks_of(Engine& engine);
const std::shared_ptr<tasks::TaskState>& tasks_of(const Engine& engine);

} // namespace wyvel::engine
