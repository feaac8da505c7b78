#include "core/monitor/intake.hpp"

#include "core/api/body.hpp"
#include "core/api/event.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/free_memory.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/canonical_lines.hpp"
#include "core/monitor/history/history_db.hpp"
#include "core/monitor/monitor_notifications.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/monitor/page_views.hpp"
#include "core/platform/files.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/datagram_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <sys/stat.h>

namespace wyvel::monitor {
namespace {

constexpr std::string_view target = "wyveld";
constexpr std::size_t collector_body_limit = 16 * 1024 * 1024;
constexpr std::size_t writer_batch = 500;
// A writer that fell behind takes up to this many at once: a commit, the groups' rows and the
// cap's look at the file are paid once for all of them.
constexpr std::size_t writer_batch_behind = 2000;
// The proxy's records are taken in groups this far apart: a record woke this task on another
// thread for every request, which cost about as much as the request. The proxy's channel keeps
// 1,024 records, several times what even a busy proxy makes in this time.
constexpr auto proxy_feed_gather = std::chrono::milliseconds(5);
// The agents' batches likewise, further apart: every gather cost a wake of the runtime whatever it
// brought, which a PHP site's few thousand requests a second paid for. The intake queue's 4,096
// batches hold this long at 200,000 requests a second, the proxy's channel's own headroom.
constexpr auto intake_gather = std::chrono::milliseconds(20);
// How often a filling batch looks whether it is full.
constexpr auto writer_poll = std::chrono::milliseconds(10);
constexpr auto drop_note_every = std::chrono::seconds(10);
constexpr auto memory_return_rest = std::chrono::milliseconds(2000);
constexpr std::uint64_t memory_return_after = 1000;

api::Response status_only(api::http::status status) {
    api::Response r;
    r.message.result(status);
    r.message.version(11);
    r.message.prepare_payload();
    return r;
}

template <class T>
std::expected<T, api::Response> read_agent_body(const api::Call& call) {
    return api::read_json_body<T, codec::TextSource>(call);
}

asio::awaitable<api::Response> receive_batch(std::shared_ptr<IntakeQueue> queue, api::Call call) {
    auto batch = read_agent_body<Batch>(call);
    if (!batch) co_return std::move(batch.error());
    const auto& state = monitor_of(*call.engine);
    if (!state) co_return status_only(api::http::status::service_unavailable);
    switch (check_batch(*batch, state->token)) {
    case BatchVerdict::bad_version:
    case BatchVerdict::invalid: co_return status_only(api::http::status::bad_request);
    case BatchVerdict::bad_token: co_return status_only(api::http::status::unauthorized);
    case BatchVerdict::accept: break;
    }
    if (queue->try_send(std::move(*batch)) != TrySend::sent)
        log::debug(target, "the Monitor's queue is full; a batch was dropped");
    co_return status_only(api::http::status::no_content);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor, period);
    co_await timer.async_wait(asio::use_awaitable);
}

using DatagramSocket = asio::local::datagram_protocol::socket;

// A batch as one datagram: what a POST to /v2/batch would carry, with no answer to send. Every
// datagram waiting is read at one wake.
asio::awaitable<void> receive_batch_datagrams(DatagramSocket socket, std::shared_ptr<MonitorState> state,
                                              std::shared_ptr<IntakeQueue> queue) {
    // One byte more than a batch may be: a datagram that fills it was cut short and is dropped.
    std::string buffer(batch_datagram_limit + 1, '\0');
    std::uint64_t refused = 0;
    auto told_at = Clock::now() - drop_note_every;
    while (socket.is_open()) {
        auto [waited] = co_await socket.async_wait(DatagramSocket::wait_read, asio::as_tuple(asio::use_awaitable));
        if (waited == asio::error::operation_aborted) co_return;
        if (waited) {
            log::warn(target, "the Monitor's batch socket failed", {{"error", waited.message()}});
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        for (std::size_t read = 0; read < intake_capacity; ++read) {
            boost::system::error_code error;
            const auto got = socket.receive(asio::buffer(buffer), 0, error);
            if (error) break;
            auto batch = read_batch_datagram(std::string_view(buffer.data(), got), state->token);
            if (!batch || queue->try_send(std::move(*batch)) != TrySend::sent) ++refused;
        }
        if (refused > 0 && Clock::now() - told_at >= drop_note_every) {
            log::debug(target, "batches sent to the Monitor's socket were dropped", {{"dropped", refused}});
            refused = 0;
            told_at = Clock::now();
        }
    }
}

// Dumps of a batch go to the buffer only once the monitor took the batch; while requests aren't
// recorded a batch brings its dumps and nothing else.
void take_batch(MonitorState& state, Batch batch, bool recording) {
    if (check_batch(batch, state.token) != BatchVerdict::accept || !state.dumps.enabled) return;
    auto dumps = derive_batch_dumps(batch);
    if (recording) ingest_batch(state, std::move(batch));
    for (auto& dump : dumps) push_dump(state.dumps, std::move(dump));
}

// After a batch the next ones are taken in groups `intake_gather` apart: a wake per batch moved this
// task to a sleeping pool thread for every PHP request.
asio::awaitable<void> drain_intake(std::shared_ptr<MonitorState> state, std::shared_ptr<IntakeQueue> queue,
                                   std::shared_ptr<proxy::RequestRecorder> recorder) {
    auto recording = [&recorder] { return !recorder || proxy::recorder_enabled(*recorder); };
    while (auto batch = co_await queue->recv()) {
        take_batch(*state, std::move(*batch), recording());
        while (true) {
            co_await sleep_for(intake_gather);
            auto more = queue->take_up_to(intake_capacity);
            if (more.empty()) break;
            for (auto& next : more) take_batch(*state, std::move(next), recording());
        }
    }
}

bool is_token(std::string_view given, const MonitorState& state) {
    if (state.token.empty() || given.size() != state.token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ state.token[i]);
    return diff == 0;
}

// The agents send the token on every path: the listener is open to every local user.
bool token_given(const api::Call& call, const MonitorState& state) { return is_token(call.request["x-wyvel-token"], state); }

api::Response text_ok() {
    api::Response r = status_only(api::http::status::ok);
    r.message.set(api::http::field::content_type, "text/plain; charset=utf-8");
    r.message.body() = "ok";
    r.message.prepare_payload();
    return r;
}

asio::awaitable<api::Response> receive_dump(api::Call call) {
    auto dump = read_agent_body<Dump>(call);
    if (!dump) co_return std::move(dump.error());
    const auto& state = monitor_of(*call.engine);
    if (!state || !token_given(call, *state)) co_return status_only(api::http::status::unauthorized);
    push_dump(state->dumps, std::move(*dump));
    co_return text_ok();
}

asio::awaitable<api::Response> receive_dumps(api::Call call) {
    auto dumps = read_agent_body<std::vector<Dump>>(call);
    if (!dumps) co_return std::move(dumps.error());
    const auto& state = monitor_of(*call.engine);
    if (!state || !token_given(call, *state)) co_return status_only(api::http::status::unauthorized);
    for (auto& dump : *dumps) push_dump(state->dumps, std::move(dump));
    co_return text_ok();
}

// Every recorded request is also the live stream's `request` event, whose summary is made only
// while a client listens.
asio::awaitable<void> proxy_feed(std::shared_ptr<MonitorState> state, std::shared_ptr<proxy::RequestRecorder> recorder,
                                 std::weak_ptr<engine::Engine> weak) {
    auto receiver = recorder->monitor_feed ? std::move(*recorder->monitor_feed) : recorder->detail_channel.subscribe();
    recorder->monitor_feed.reset();
    // Under a flood the feed lags on every gather: what it missed is told at most every `drop_note_every`.
    std::uint64_t missed = 0;
    auto told_at = Clock::now() - drop_note_every;
    while (true) {
        auto got = co_await receiver.recv();
        auto engine = weak.lock();
        for (; got.kind != RecvKind::empty; got = receiver.try_recv()) {
            if (got.kind == RecvKind::closed) co_return;
            if (got.kind == RecvKind::lagged) {
                missed += got.missed;
                continue;
            }
            if (!got.value || !*got.value) continue;
            note_proxied_request(*state, *got.value);
            if (engine && events_of(*engine) && events_of(*engine)->receiver_count() > 0) {
                events_of(*engine)->send(proxy::request_summary_of(**got.value));
            }
        }
        engine.reset();
        if (missed > 0 && Clock::now() - told_at >= drop_note_every) {
            log::warn(target, "the Monitor fell behind the proxy", {{"missed", missed}});
            missed = 0;
            told_at = Clock::now();
        }
        co_await sleep_for(proxy_feed_gather);
    }
}

// Canonical lines that site processes write to their output join their requests' traces.
asio::awaitable<void> log_feed(std::weak_ptr<MonitorState> weak, Broadcast<supervisor::LogLine>::Receiver receiver) {
    while (true) {
        auto got = co_await receiver.recv();
        if (got.kind == RecvKind::closed) co_return;
        if (got.kind != RecvKind::value || !got.value) continue;
        auto line = parse_canonical_line(got.value->text);
        if (!line) continue;
        auto state = weak.lock();
        if (!state) co_return;
        attach_canonical_fields(*state, line->request_id, std::move(line->fields));
    }
}

asio::awaitable<void> tick_loop(std::shared_ptr<MonitorState> state) {
    while (true) {
        co_await sleep_for(state->times.tick);
        collector_tick(*state);
    }
}

std::uint64_t history_cap(const std::weak_ptr<engine::Engine>& weak) {
    auto engine = weak.lock();
    const std::uint64_t mb = engine ? engine::monitor_snapshot(*engine).max_mb : 1024;
    return mb * 1048576;
}

// Once a burst's history is saved and the writer rests, the page cache it filled and the memory its
// records took go back to the system: the process would otherwise stay at the burst's peak.
asio::awaitable<void> memory_return_loop(std::shared_ptr<MonitorState> state,
                                         std::shared_ptr<proxy::RequestRecorder> recorder) {
    auto queue = state->history_queue;
    while (true) {
        co_await sleep_for(memory_return_rest);
        const auto rested = now_ms() - queue->last_save_ms.load() >= memory_return_rest.count();
        if (queue->saved_since_return.load() < memory_return_after || !rested) continue;
        queue->saved_since_return = 0;
        // The live records would hold the pages of every thread that made them.
        if (recorder) proxy::rest_recent_requests(*recorder);
        rest_live_traces(*state);
        forget_masked_bodies();
        log::debug(target, "the Monitor's live records rest");
        // monitor.db's own thread gives back its page cache and heap once its calls rest.
        if (!heaps_per_thread()) {
            co_await run_blocking(give_back_free_memory);
            continue;
        }
        // The records were made on the connection loops and the runtime's threads and freed on
        // the history's: each of those heaps holds them until its own thread asks.
        run_on_each_worker(co_await asio::this_coro::executor, [] {
            forget_masked_headers();
            give_back_free_memory();
        });
        connection_loops().give_back_at_rest();
    }
}

asio::awaitable<void> retention_loop(std::shared_ptr<engine::Engine> engine) {
    auto state = monitor_of(*engine);
    const auto dir = state->history->dir();
    // The first pass runs at start: a history kept past its days while the daemon was off goes now.
    for (bool first = true;; first = false) {
        if (!first) co_await sleep_for(state->times.retention_every);
        const auto settings = engine::monitor_snapshot(*engine);
        // The page cache a prune fills goes back as monitor.db's thread rests after it.
        auto prune = [dir, settings](Connection& conn) {
            return prune_monitor_history(conn, dir, now_ms(), settings.keep_days,
                                         static_cast<std::uint64_t>(settings.max_mb) * 1048576);
        };
        auto pruned = co_await store::call_store(*state->history, std::move(prune));
        if (!pruned) log::warn(target, "couldn't clear out the Monitor's old history", {{"error", pruned.error().text()}});
    }
}

} // namespace

std::optional<Batch> read_batch_datagram(std::string_view bytes, std::string_view token) {
    if (bytes.size() > batch_datagram_limit) return std::nullopt;
    api::detail::BodySource source(bytes);
    Batch batch{};
    if (!codec::detail::read_any(source, batch) || !source.finish()) return std::nullopt;
    if (check_batch(batch, token) != BatchVerdict::accept) return std::nullopt;
    return batch;
}

void serve_batch_socket(TaskGroup& group, const std::shared_ptr<engine::Engine>& engine,
                        std::shared_ptr<IntakeQueue> queue) {
    auto state = monitor_of(*engine);
    if (!state) return;
    const auto path = batch_socket_path(data_dir_of(*engine), state->token);
    if (path.empty()) return;
    std::error_code ignored;
    // Sockets of earlier runs, named from their tokens, are no one's any more.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("batches-") && name.ends_with(".sock")) std::filesystem::remove(entry.path(), ignored);
    }
    boost::system::error_code error;
    // On a connection loop, which runs what it wakes for on its own thread: on the runtime's
    // threads every batch woke one thread to hand the reactor to another, two switches a request.
    // The first, which the proxy seats connections on first: a batch mostly comes while that loop
    // is awake for the request that sent it, where a loop without connections woke for each.
    const auto loop = connection_loops().executor(0);
    DatagramSocket socket(loop);
    socket.open(asio::local::datagram_protocol(), error);
    // Linux makes the socket's file with the mode of the socket itself: set it before the bind, not
    // through the process-wide umask, which other threads' files and children would take too.
    if (!error && ::fchmod(socket.native_handle(), 0600) != 0) error.assign(errno, boost::system::system_category());
    if (!error) socket.bind(asio::local::datagram_protocol::endpoint(path.native()), error);
    if (!error) socket.non_blocking(true, error);
    // A bigger receive buffer holds a burst's batches until the next wake.
    if (!error) socket.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), error);
    if (error) {
        // The agents find no socket and post their batches over HTTP.
        log::warn(target, "the Monitor's batch socket didn't open", {{"error", error.message()}});
        return;
    }
    group.spawn(loop, receive_batch_datagrams(std::move(socket), std::move(state), std::move(queue)));
}

bool collector_admits(const MonitorState& state, std::string_view token_header, std::uint64_t announced_body) {
    if (!token_header.empty()) return is_token(token_header, state);
    return announced_body <= tokenless_body_limit;
}

api::Router collector_router(std::shared_ptr<engine::Engine> engine, std::shared_ptr<IntakeQueue> queue) {
    api::Router router(std::move(engine));
    api::RouteOptions options;
    options.body_limit = collector_body_limit;
    options.json_body = true;
    router.add(
        api::http::verb::post, "/v2/batch",
        [queue](api::Call call) { return receive_batch(queue, std::move(call)); }, options);
    router.add(api::http::verb::post, "/dump", receive_dump, options);
    router.add(api::http::verb::post, "/events", receive_dumps, options);
    return router;
}

std::shared_ptr<MonitorState> make_monitor_state(std::optional<store::StoreHandle> history) {
    return std::make_shared<MonitorState>(new_monitor_token(), std::move(history));
}

// What waits, and none once the queue is closed and empty.
std::optional<std::size_t> queued_history_items(HistoryQueue& queue) {
    std::lock_guard lock(queue.lock);
    if (queue.closed && queue.items.empty()) return std::nullopt;
    return queue.closed ? writer_batch : queue.items.size();
}

asio::awaitable<void> write_history(std::shared_ptr<MonitorState> state, std::function<std::uint64_t()> cap) {
    auto queue = state->history_queue;
    const auto dir = state->history->dir();
    // What the full queue turned away is told at most every `drop_note_every`.
    std::uint64_t told = 0;
    auto told_at = Clock::now() - drop_note_every;
    while (true) {
        if (const auto dropped = queue->dropped.load(); dropped != told && Clock::now() - told_at >= drop_note_every) {
            log::warn(target, "the Monitor's history fell behind; some requests weren't saved",
                      {{"missed", dropped - told}});
            told = dropped;
            told_at = Clock::now();
        }
        auto queued = queued_history_items(*queue);
        if (!queued) co_return;
        if (*queued == 0) {
            co_await queue->ready.wait();
            continue;
        }
        // Items that come close together are saved together, but a full batch goes at once: a
        // fixed wait let 4,000 requests of a 16k/s load pile up behind it, all the queue holds.
        const auto deadline = Clock::now() + state->times.writer_wait;
        while (queued_history_items(*queue).value_or(writer_batch) < writer_batch && Clock::now() < deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            co_await sleep_for(std::clamp(left, std::chrono::milliseconds(1), writer_poll));
        }
        // Whole batches, several at once when that many wait; a part batch only after its wait.
        const auto waiting = queued_history_items(*queue).value_or(writer_batch);
        const auto most =
            waiting < writer_batch ? writer_batch : std::min(writer_batch_behind, waiting / writer_batch * writer_batch);
        // A batch's rows come before its drop: they take at most half the room the cap keeps free.
        const auto cap_bytes = cap();
        auto items =
            take_history_items(*queue, most, std::min<std::uint64_t>(HistoryQueue::byte_capacity / 4, cap_bytes / 16));
        if (items.empty()) continue;
        const auto count = items.size();
        // The cap holds as rows are written: a flood between two retention rounds grew the file
        // to several times its cap. The items come back to be freed here, off the database
        // thread that every save waits for.
        using Saved = store::StoreResult<std::vector<HistoryItem>>;
        auto save = [items = std::move(items), dir, cap = cap_bytes](Connection& conn) mutable -> Saved {
            if (auto saved = save_history_batch_within_cap(conn, dir, items, cap); !saved)
                return store::store_fail(std::move(saved.error()));
            return std::move(items);
        };
        auto saved = co_await store::call_store(*state->history, std::move(save));
        if (!saved) log::warn(target, "couldn't save the Monitor's history", {{"error", saved.error().text()}});
        queue->saved_since_return += count;
        queue->last_save_ms = now_ms();
    }
}

void start_monitor_tasks(asio::any_io_executor given, const std::shared_ptr<engine::Engine>& engine,
                         std::shared_ptr<IntakeQueue> queue) {
    auto state = monitor_of(*engine);
    if (!state) return;
    // Each task on a strand of its own: on the caller's strand a busy proxy feed kept the history
    // writer from saving, so a burst filled its queue and most requests were turned away. The
    // collector's lock guards what they share.
    const auto executor = unstranded(given);
    std::weak_ptr<engine::Engine> weak = engine;
    std::weak_ptr<MonitorState> weak_state = state;
    // Notifications are raised always; announcements are built only while someone reads the stream.
    state->on_trace = [weak, weak_state, executor](const TraceDetail& trace) {
        auto e = weak.lock();
        if (!e) return;
        if (auto s = weak_state.lock()) notify_trace(executor, e, s, trace);
        if (events_of(*e)->receiver_count() > 0) events_of(*e)->send(trace_summary(trace));
    };
    state->on_execution = [weak](const ExecutionDetail& d) {
        auto e = weak.lock();
        if (!e) return;
        notify_execution(*e, d);
        if (events_of(*e)->receiver_count() > 0)
            // A queued job names the request that queued it.
            events_of(*e)->send(api::ExecutionDone{d.id, d.site, d.source, d.name, d.status,
                                                   d.trace ? d.trace : d.origin_request});
    };
    state->on_canonical = [weak](const JsonMap& fields) {
        if (auto e = weak.lock(); e && events_of(*e)->receiver_count() > 0)
            events_of(*e)->send(api::CanonicalEvent{fields});
    };
    state->dumps.enabled = engine::capture_dumps_snapshot(*engine);
    state->dumps.on_dump = [weak](const Dump& dump) {
        auto e = weak.lock();
        if (!e) return;
        // A dump of a site that is gone meanwhile is still shown, but raises nothing.
        if (sites::site_exists(*e, dump.site)) {
            if (auto notice = dump_notification(dump, engine::site_host(*e, dump.site)))
                engine::raise_notification(*e, std::move(*notice));
        }
        events_of(*e)->send(dump_for_clients(dump));
    };
    install_page_view_hook(engine);
    auto recorder = proxy_of(*engine) ? proxy_of(*engine)->recorder : nullptr;
    serve_batch_socket(state->tasks, engine, queue);
    state->tasks.spawn(executor, drain_intake(state, std::move(queue), recorder));
    if (proxy_of(*engine) && proxy_of(*engine)->recorder)
        state->tasks.spawn(executor, proxy_feed(state, proxy_of(*engine)->recorder, weak));
    state->tasks.spawn(executor, tick_loop(state));
    if (logs_of(*engine))
        state->tasks.spawn(executor,
                           log_feed(std::weak_ptr<MonitorState>(state), logs_of(*engine)->subscribe()));
    if (state->history) {
        state->tasks.spawn(executor, write_history(state, [weak] { return history_cap(weak); }));
        state->tasks.spawn(executor, retention_loop(engine));
        state->tasks.spawn(executor, memory_return_loop(state, recorder));
    }
}

void close_monitor_history(MonitorState& state) {
    if (!state.history) return;
    {
        std::lock_guard lock(state.history_queue->lock);
        state.history_queue->closed = true;
    }
    const auto dir = state.history->dir();
    while (true) {
        auto items = take_history_items(*state.history_queue, writer_batch);
        if (items.empty()) break;
        auto saved = store::store_call_blocking(
            *state.history, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
        if (!saved) log::warn(target, "couldn't save the Monitor's history", {{"error", saved.error().text()}});
    }
    store::close_store(*state.history);
}

} // namespace wyvel::monitor
