#pragma once
// Meeting summaries on the local model: one runner per daemon takes the pending jobs of ended
// meetings, oldest first, one attempt at a time, and records how each ended. An attempt saves
// each part's notes as it goes, so an interrupted one goes on from there.

#include "core/base/runtime.hpp"
#include "core/models/cancel_token.hpp"

#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::meetings {

// Starts the runner when the daemon has a store.
void start_summary_jobs(const std::shared_ptr<engine::Engine>& engine);

// Stops the running attempt when it is the meeting's.
void cancel_summary(engine::Engine& engine, const std::string& id);

struct AttemptEnd {
    enum class Kind { done, cancelled, failed } kind = Kind::done;
    std::string error;  // failed: why, as the job keeps it
};
asio::awaitable<AttemptEnd> summarize_meeting(std::shared_ptr<engine::Engine> engine, std::string id,
                                              models::CancelToken cancel);

// A title the notes may replace: the one given at the start, not the user's.
bool is_default_title(std::string_view title, const std::optional<std::string>& app);

// The part limit in bytes for a model of `context` tokens.
std::size_t part_limit(std::uint32_t context);

} // namespace wyvel::meetings
