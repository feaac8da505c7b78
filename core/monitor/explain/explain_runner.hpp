#pragma once
// Explains one captured SQL query: refuses what it can't explain with what to do, finds the
// database to ask, has PHP's own driver ask it for the plan (never running the query), and reads
// the answer into an Explanation.

#include "core/api/records/scratchpad_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/monitor/explain/explain_records.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor::explain {

inline constexpr std::chrono::seconds explain_time_limit{15};
// What is read of PHP's output; more is a failure of its own.
inline constexpr std::size_t explain_output_limit = 16 * 1024 * 1024;

// generated/php/wyvel-explain.php, written when it is missing or differs.
engine::EngineResult<std::filesystem::path> write_explain_script(const engine::Engine& engine);

boost::asio::awaitable<engine::EngineResult<Explanation>>
explain_dumped_query(std::optional<sites::Site> site, std::shared_ptr<engine::Engine> engine, api::QueryInfo query);

} // namespace wyvel::monitor::explain
