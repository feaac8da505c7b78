#pragma once
// The local model's hand-overs write in branch workspaces, so a merge or a removal must not run
// under one. The module that keeps them sits above this one and implements `HandOvers`.

#include "core/engine/engine_error.hpp"

#include <mutex>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::workspaces {

class HandOvers {
public:
    virtual ~HandOvers() = default;
    // The gate every hand-over's start holds: while a job holds it, none can begin.
    virtual std::unique_lock<std::mutex> hold_start_gate() = 0;
    // A hand-over to this workspace is waiting, writing or saving.
    virtual bool local_work_active(std::string_view workspace) = 0;
};

// Refused while the local model writes in `name`; `action` is "merged" or "removed".
engine::EngineResult<void> check_no_local_work(engine::Engine& engine, const std::string& name, std::string_view action);

// The gate of the hand-overs, to hold from the last check of a job until it is registered;
// nothing is held in a daemon without them.
std::unique_lock<std::mutex> hold_hand_over_gate(engine::Engine& engine);

} // namespace wyvel::workspaces
