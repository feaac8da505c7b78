#pragma once
// The scratchpads' engine operations: each looks its scratchpad or site up, makes the change
// through the registry and announces it on the event stream; runs start as tasks of their own.
// A snippet run waits for its end inside its request.

#include "core/api/bodies.hpp"
#include "core/api/records/scratchpad_records.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/monitor/explain/explain_records.hpp"
#include "core/scratchpads/drivers.hpp"
#include "core/scratchpads/scratchpad_registry.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::scratchpads {

using engine::Engine;
template <class T>
using Op = asio::awaitable<engine::EngineResult<T>>;

// Reads the store's scratchpads; the engine's start calls it once its store is open.
void load_scratchpads_state(Engine& engine);

Op<DriverInfo> site_scratchpad_driver(std::shared_ptr<Engine> engine, std::string site);
Op<ScratchpadInfo> new_site_scratchpad(std::shared_ptr<Engine> engine, std::string site,
                                       std::optional<std::string> title, std::optional<std::string> code);
engine::EngineResult<ScratchpadInfo> edit_scratchpad(Engine& engine, const std::string& id,
                                                     const std::optional<std::string>& title,
                                                     const std::optional<std::string>& code);
engine::EngineResult<void> remove_scratchpad(Engine& engine, const std::string& id);
engine::EngineResult<void> stop_scratchpad(Engine& engine, const std::string& id);
engine::EngineResult<std::optional<RunReplay>> latest_scratchpad_run(Engine& engine, const std::string& id);
Op<std::vector<RunHistoryEntry>> scratchpad_history(std::shared_ptr<Engine> engine, std::string id);

// Starts the run and answers the scratchpad as it runs.
Op<ScratchpadInfo> run_scratchpad_api(std::shared_ptr<Engine> engine, std::string id, std::optional<std::string> code);

// Runs the code once and answers everything it reported; the run stops once `caller_gone` fires.
Op<api::RunOutcome> run_code_in_site(std::shared_ptr<Engine> engine, std::string site, api::RunBody body,
                                     std::stop_token caller_gone);

Op<monitor::explain::Explanation> explain_scratchpad_dump(std::shared_ptr<Engine> engine, std::string id,
                                                         std::uint64_t dump);

// What follows a site's removal and a site's rename.
void forget_site_scratchpads(Engine& engine, const std::string& site);
void move_site_scratchpads(Engine& engine, const std::string& from, const std::string& to);

} // namespace wyvel::scratchpads
