#pragma once
// The monitor collector: every batch the agents post and every request the proxy finishes passes
// through it, is held until its pieces make a whole (a trace, or an execution without a
// request), then masked, analysed, kept among the live traces and queued for the history.

#include "core/base/notify.hpp"
#include "core/base/task_group.hpp"
#include "core/monitor/dumps.hpp"
#include "core/monitor/history/groups.hpp"
#include "core/monitor/text/masking.hpp"
#include "core/monitor/otlp/otlp_traces.hpp"
#include "core/monitor/trace_model.hpp"
#include "core/monitor/wire_records.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/store/store_handle.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace wyvel::monitor {

using Clock = std::chrono::steady_clock;

struct PendingRequest {
    std::vector<ExecutionDetail> executions;
    Clock::time_point last_seen;
    std::shared_ptr<const proxy::RequestDetail> record;
    std::string kind;  // the record's resource kind
    bool ended = false;
    std::size_t bytes = 0;  // what its executions' batches brought (held_bytes)
};

struct LoneExecution {
    ExecutionDetail detail;
    std::optional<Vitals> vitals;
    Clock::time_point last_seen;
    std::size_t bytes = 0;
};

struct DoneExecution {
    ExecutionDetail detail;
    std::optional<Vitals> vitals;
};
// A proxied request and what joined it, made into its trace outside the collector's lock.
struct RequestTrace {
    std::shared_ptr<const proxy::RequestDetail> record;
    std::string kind;
    std::vector<ExecutionDetail> executions;
    std::optional<JsonMap> fields;
    std::optional<RequestLogEntry> logs;
};
using LiveItem = std::variant<RequestTrace, DoneExecution>;

// What the history writer saves, masked already.
struct HistoryItem {
    std::shared_ptr<const TraceDetail> trace;
    std::optional<DoneExecution> execution;
    bool count_groups = true;  // false when a trace is only saved again, or a page view reports again
    std::vector<GroupUpdate> groups{};  // counted as they stand: what an execution added to a saved trace
    std::size_t bytes = 0;     // what it holds while queued (held_bytes)
};

// A queue the one writer empties in batches, bounded by items and by bytes: past either, new
// items are dropped and counted.
struct HistoryQueue {
    // Half a second of a 16k/s load, for a save held up on a busy machine; a page's traces meet
    // the bytes first. A stop still saves what waits.
    static constexpr std::size_t capacity = 8192;
    static constexpr std::size_t byte_capacity = 32 * 1024 * 1024;
    std::mutex lock;
    std::deque<HistoryItem> items;
    std::size_t bytes = 0;
    bool closed = false;
    Notify ready;
    std::atomic<std::uint64_t> dropped = 0;
    // Saved since memory was last given back, and when the writer last saved.
    std::atomic<std::uint64_t> saved_since_return = 0;
    std::atomic<std::int64_t> last_save_ms = 0;
};

// The periods of assembly and writing; tests shorten them.
struct MonitorTimes {
    std::chrono::milliseconds tick{250};
    std::chrono::milliseconds request_idle{2000};   // a proxied request waiting for its executions
    std::chrono::milliseconds orphan_idle{30000};   // executions waiting for their request
    std::chrono::milliseconds lone_idle{300000};    // an execution waiting for its end
    std::chrono::milliseconds writer_wait{250};     // the longest a saved item waits for others
    std::chrono::milliseconds retention_every{60000};
};

inline constexpr std::size_t live_cap = 5000;
// What the pending requests, and the lone executions, may hold in all.
inline constexpr std::size_t live_byte_cap = 32 * 1024 * 1024;
inline constexpr std::size_t live_traces_per_site = 200;
inline constexpr std::size_t batch_event_limit = 5000;
inline constexpr std::size_t pending_fields_cap = 1000;
inline constexpr std::size_t seen_executions_cap = 1000;
// Bodies of shared traces are kept up to this size.
inline constexpr std::size_t shared_body_limit = 65536;

// A live trace. Once it rests its bodies' texts are held here deflated, and the trace's own are
// none: find_live_trace puts them back.
struct LiveTrace {
    std::shared_ptr<const TraceDetail> trace;
    std::string packed_request;
    std::string packed_response;
    bool resting = false;
};

struct MonitorState {
    MonitorState(std::string token, std::optional<store::StoreHandle> history);

    const std::string token;  // 64 hex characters; empty when no random bytes could be had
    const KnownSecrets secrets;
    MonitorTimes times;
    std::optional<store::StoreHandle> history;  // none when monitor.db couldn't be opened
    std::shared_ptr<HistoryQueue> history_queue = std::make_shared<HistoryQueue>();

    mutable std::mutex lock;
    std::unordered_map<std::uint64_t, PendingRequest> pending;
    std::unordered_map<std::string, LoneExecution> lone;
    std::size_t pending_bytes = 0;
    std::size_t lone_bytes = 0;
    std::map<std::string, std::deque<LiveTrace>, std::less<>> live;
    // How many of the live traces carry each id: an agent's end asks whether its trace is live.
    std::unordered_map<std::uint64_t, std::uint32_t> live_ids;
    // Canonical fields of requests whose trace isn't built yet; emptied whole at its cap.
    std::unordered_map<std::uint64_t, JsonMap> pending_fields;
    // OpenTelemetry log events of requests whose trace isn't built yet; emptied whole at its cap.
    std::unordered_map<std::uint64_t, RequestLogEntry> pending_logs;
    // Page views whose groups were counted, oldest first.
    std::deque<std::string> seen_executions;
    // OpenTelemetry spans waiting for the rest of their trace.
    PendingTraces otel_traces;

    // Told of each trace and execution as it is kept, masked already; set before the first batch.
    std::function<void(const TraceDetail&)> on_trace;
    std::function<void(const ExecutionDetail&)> on_execution;
    std::function<void(const JsonMap&)> on_canonical;

    DumpBuffer dumps;

    TaskGroup tasks;
};

// 64 lower-case hex characters from 32 random bytes; empty (and logged) when there are none.
std::string new_monitor_token();

enum class BatchVerdict { accept, bad_version, bad_token, invalid };
// Version, token (in time that depends only on its length), then shape.
BatchVerdict check_batch(const Batch& batch, std::string_view token);

// Merges an accepted batch; whatever became whole is masked, kept live and queued for history.
void ingest_batch(MonitorState& state, Batch batch);
void note_proxied_request(MonitorState& state, std::shared_ptr<const proxy::RequestDetail> record);
// A canonical line an application wrote: joins its request's live trace (which is saved again),
// or waits for that trace; a line without a request is only announced.
void attach_canonical_fields(MonitorState& state, std::optional<std::uint64_t> request_id, JsonMap fields);
// One OpenTelemetry export's spans: the traces they complete are ingested as batches.
void ingest_otlp_spans(MonitorState& state, std::vector<OtlpSpan> spans);
// OpenTelemetry log events per request: they join the request's live trace, or wait for it.
void attach_request_logs(MonitorState& state, std::map<std::uint64_t, RequestLogEntry> logs);
// Hands on what waited too long.
void collector_tick(MonitorState& state);
// Forgets what is held in memory, for one site or for all.
void clear_live_state(MonitorState& state, const std::optional<std::string>& site);

// The live traces, highest id first.
std::vector<api::TraceSummary> live_trace_summaries(const MonitorState& state, const std::optional<std::string>& site,
                                                    std::size_t limit);
std::shared_ptr<const TraceDetail> find_live_trace(const MonitorState& state, std::uint64_t id);
// Once requests stop, the live traces become compact copies made on the calling thread with their
// bodies deflated: after a burst they are spread over the pages of every thread that made them.
void rest_live_traces(MonitorState& state);

// Queues finished items for the history writer; past the queue's bounds they are counted as dropped.
void queue_for_history(MonitorState& state, std::vector<HistoryItem> items);
// Takes up to `max` items off the history queue, and once some are taken, none past `max_bytes`.
std::vector<HistoryItem> take_history_items(HistoryQueue& queue, std::size_t max,
                                            std::size_t max_bytes = HistoryQueue::byte_capacity / 4);

} // namespace wyvel::monitor
