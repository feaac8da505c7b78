#include "core/workspaces/hand_overs.hpp"

#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>

namespace wyvel::workspaces {

engine::EngineResult<void> check_no_local_work(engine::Engine& engine, const std::string& name, std::string_view action) {
    const auto& jobs = workspaces_of(engine);
    if (!jobs || !jobs->hand_overs || !jobs->hand_overs->local_work_active(name)) return {};
    return std::unexpected(engine::EngineError::invalid(
        fmt::format("The local model is writing in {}, so it can't be {} yet. Wait for it with local_work, or stop it "
                    "with stop_local_work.",
                    name, action)));
}

std::unique_lock<std::mutex> hold_hand_over_gate(engine::Engine& engine) {
    const auto& jobs = workspaces_of(engine);
    if (!jobs || !jobs->hand_overs) return {};
    return jobs->hand_overs->hold_start_gate();
}

} // namespace wyvel::workspaces
