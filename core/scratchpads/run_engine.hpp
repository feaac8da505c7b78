#pragma once
// One run of code inside a site: a private folder, the runner command started in a process group
// of its own, watched every 50 ms while it writes its events, ended on a stop or at its time
// limit, its status decided, every event handed to a sink, and nothing left behind: the group is
// killed at every end and the folder removed.

#include "core/api/records/scratchpad_records.hpp"
#include "core/base/runtime.hpp"
#include "core/scratchpads/drivers.hpp"
#include "core/scratchpads/scratchpad_registry.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::scratchpads {

inline constexpr std::chrono::seconds scratchpad_time_limit{60};
inline constexpr std::chrono::seconds snippet_time_limit_max{600};

using RunSink = std::function<void(std::vector<api::RunEvent>)>;

struct RunEnd {
    RunStatus status = RunStatus::failed;
    ScratchpadDriver driver = ScratchpadDriver::php;
};

// Never fails as a call: what goes wrong becomes an error event and the status failed.
asio::awaitable<RunEnd> execute_run(std::shared_ptr<engine::Engine> engine, sites::Site site, std::string code,
                                    std::chrono::seconds limit, StopFlag stop, RunSink sink);

// Run folders a crash left behind: every scratch/run-* of the data folder. The daemon's start
// calls it before any run can begin.
void remove_stale_run_folders(const std::filesystem::path& data_dir);

} // namespace wyvel::scratchpads
