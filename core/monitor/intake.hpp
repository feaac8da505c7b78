#pragma once
// The collector listener's side of the monitor: what a POST to /v2/batch does, and the tasks that
// feed the collector (the batch queue, the proxy's records, the tick) and save its history.

#include "core/api/router.hpp"
#include "core/base/async/bounded_queue.hpp"
#include "core/monitor/collector.hpp"

#include <functional>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor {

// The agents' batches between the listener and the one task that ingests them in order.
using IntakeQueue = BoundedQueue<Batch>;
inline constexpr std::size_t intake_capacity = 4096;

// The collector listener's routes. Answers go out as they are: the agents read only the status.
api::Router collector_router(std::shared_ptr<engine::Engine> engine, std::shared_ptr<IntakeQueue> queue);

// A body an unauthenticated client may send: an agent's batch carries its token inside, so a
// small one is read to be judged; anything larger must name the token in `X-Wyvel-Token`.
inline constexpr std::uint64_t tokenless_body_limit = 65536;
// Whether a request may send its body, judged from its head alone, before a byte of it is read.
bool collector_admits(const MonitorState& state, std::string_view token_header, std::uint64_t announced_body);

// The largest batch an agent sends as one datagram; bigger ones go over HTTP.
inline constexpr std::size_t batch_datagram_limit = 65536;
// A datagram's batch when it reads as one and carries this run's token.
std::optional<Batch> read_batch_datagram(std::string_view bytes, std::string_view token);

// The monitor's state for a new engine: its token, and its history when monitor.db opened.
std::shared_ptr<MonitorState> make_monitor_state(std::optional<store::StoreHandle> history);

// Saves what the collector queues, a batch of up to 500 once that many wait or the oldest has
// waited `writer_wait`, holding the history to `cap()` bytes; ends once the queue is closed and
// empty. The daemon starts it with the other tasks; benches run it alone.
asio::awaitable<void> write_history(std::shared_ptr<MonitorState> state, std::function<std::uint64_t()> cap);

// Starts the intake, proxy feed, tick, history writer and retention tasks in the monitor's group.
void start_monitor_tasks(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                         std::shared_ptr<IntakeQueue> queue);

// Saves what is still queued and closes monitor.db. Blocks: run it through run_blocking, after
// the monitor's tasks have stopped.
void close_monitor_history(MonitorState& state);

} // namespace wyvel::monitor
