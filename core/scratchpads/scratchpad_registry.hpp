#pragma once
// The scratchpads of every site and the latest run of each: the registry keeps the records and
// mirrors them into the main store; the run table keeps what the latest runs reported, in memory.
// Each has its own lock, held only for one operation and never both at once.

#include "core/api/records/scratchpad_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/scratchpads/run_events.hpp"
#include "core/store/store_handle.hpp"

#include <boost/describe.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::scratchpads {

using api::RunStatus;
using api::RunSummary;
using api::ScratchpadInfo;

inline constexpr std::size_t code_limit = 262144;
inline constexpr std::size_t scratchpads_per_site = 100;
inline constexpr std::size_t runs_kept = 50;
inline constexpr std::size_t title_limit = 60;
inline constexpr std::size_t live_runs_kept = 20;

struct RunHistoryEntry {
    std::uint64_t run = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t duration_ms = 0;
    RunStatus status = RunStatus::done;
    std::optional<std::string> message;
    std::string code;
    bool operator==(const RunHistoryEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(RunHistoryEntry, (), (run, started_ms, duration_ms, status, message, code))

struct ScratchpadEntry {
    ScratchpadInfo info;
    std::vector<RunHistoryEntry> runs;  // without a store only, oldest first
    std::uint64_t next_run = 1;
};

// Raised once by a stop or a close; the run looks at it on every tick.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct LiveRun {
    RunEventLog log;
    StopFlag stop;
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t duration_ms = 0;
    RunStatus status = RunStatus::running;
};

// The latest run as clients read it back.
struct RunReplay {
    std::uint64_t run = 0;
    std::uint64_t seq = 0;
    RunStatus status = RunStatus::running;
    std::uint64_t started_ms = 0;
    std::uint64_t duration_ms = 0;
    std::vector<api::RunEvent> events;
};
BOOST_DESCRIBE_STRUCT(RunReplay, (), (run, seq, status, started_ms, duration_ms, events))

struct ScratchpadsState {
    std::optional<store::StoreHandle> store;
    std::mutex lock;
    std::map<std::string, ScratchpadEntry> entries;
    std::atomic<std::uint64_t> next_id = 1;

    std::mutex runs_lock;
    std::map<std::string, LiveRun> live;

    // Tells run folders of the same millisecond apart.
    std::atomic<std::uint64_t> run_folders = 0;
};

std::shared_ptr<ScratchpadsState> make_state();
ScratchpadsState& scratchpads_state(engine::Engine& engine);

using engine::EngineResult;

// Reads every scratchpad with its newest run; a failed read starts empty.
void load_scratchpads(ScratchpadsState& state, std::optional<store::StoreHandle> store);

std::vector<ScratchpadInfo> list_site_scratchpads(ScratchpadsState& state, const std::optional<std::string>& site);
EngineResult<ScratchpadInfo> with_scratchpad(ScratchpadsState& state, const std::string& id);
EngineResult<ScratchpadInfo> create_scratchpad(ScratchpadsState& state, const std::string& site,
                                               const std::optional<std::string>& title, std::string code);
EngineResult<ScratchpadInfo> update_scratchpad(ScratchpadsState& state, const std::string& id,
                                               const std::optional<std::string>& title,
                                               const std::optional<std::string>& code);
EngineResult<void> close_scratchpad(ScratchpadsState& state, const std::string& id);
std::vector<std::string> close_site_scratchpads(ScratchpadsState& state, const std::string& site);
std::vector<ScratchpadInfo> rename_site_scratchpads(ScratchpadsState& state, const std::string& from,
                                                    const std::string& to);

// The code rule alone, for runs that save nothing.
EngineResult<void> check_code(const std::string& code);

struct BegunRun {
    std::uint64_t run = 0;
    ScratchpadInfo info;
};
EngineResult<BegunRun> begin_scratchpad_run(ScratchpadsState& state, const std::string& id);
// None when the scratchpad is gone meanwhile.
std::optional<ScratchpadInfo> record_scratchpad_run(ScratchpadsState& state, const std::string& id,
                                                    const RunSummary& summary, const std::string& code);
// Newest first. Blocks on the store: call it off the runtime's threads.
EngineResult<std::vector<RunHistoryEntry>> read_scratchpad_runs(ScratchpadsState& state, const std::string& id);

// The run table. Starting evicts the earliest finished entries beyond the bound.
void start_live_run(ScratchpadsState& state, const std::string& id, std::uint64_t run, StopFlag stop);
// The accepted events and the batch's number; none when nothing was accepted or the run isn't
// current.
struct AcceptedBatch {
    std::uint64_t seq = 0;
    std::vector<api::RunEvent> events;
};
std::optional<AcceptedBatch> append_live_events(ScratchpadsState& state, const std::string& id, std::uint64_t run,
                                                std::vector<api::RunEvent> batch);
struct FinishedLive {
    std::optional<std::uint64_t> started_ms;
    std::optional<std::string> first_error;
};
FinishedLive finish_live_run(ScratchpadsState& state, const std::string& id, std::uint64_t run, RunStatus status,
                             std::uint64_t duration_ms);
// Removes the entry and raises its stop flag.
void drop_live_run(ScratchpadsState& state, const std::string& id);
// Raises the stop flag of a run still going.
void stop_live_run(ScratchpadsState& state, const std::string& id);
std::optional<RunReplay> live_run_replay(ScratchpadsState& state, const std::string& id);
// The query of the latest run's dump `number`.
std::optional<api::QueryInfo> live_run_query(ScratchpadsState& state, const std::string& id, std::uint64_t number);

} // namespace wyvel::scratchpads

namespace wyvel::codec {
template <>
struct Options<scratchpads::RunHistoryEntry> {
    static constexpr FieldOption fields[] = {
        {.member = "run", .required = true},         {.member = "started_ms", .required = true},
        {.member = "duration_ms", .required = true}, {.member = "status", .required = true},
        {.member = "message", .omit_default = true, .left_off = true}, {.member = "code", .required = true},
    };
};
template <>
struct Options<scratchpads::RunReplay> {
    static constexpr FieldOption fields[] = {
        {.member = "run", .required = true},        {.member = "seq", .required = true},
        {.member = "status", .required = true},     {.member = "started_ms", .required = true},
        {.member = "duration_ms", .required = true}, {.member = "events", .required = true},
    };
};
} // namespace wyvel::codec
