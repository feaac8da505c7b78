/*
 * Connects the store's upkeep task to the running engine and carries traffic counts across
 * restarts. start_store_upkeep fills an UpkeepHost with callbacks and spawns the task that shares
 * it; the callbacks written here hold the engine weakly and do nothing once it is gone. Traffic
 * minutes are taken from the engine's table, saved through call_store, and marked unsaved again
 * when the upkeep hands them back. restore_saved_traffic belongs at start, and save_all_traffic
 * before the store closes.
 */
#include "daemon/store_upkeep.hpp"

#include "core/engine/engine_access.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/webhooks/webhooks_start.hpp"
#include "core/base/log.hpp"
#include "core/chat/chat_routes.hpp"
#include "core/meetings/meetings_upkeep.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/notes/note_ops.hpp"
#include "core/reviews/comment_upkeep.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/store_handle.hpp"
#include "core/store/records/traffic.hpp"
#include "core/traffic/site_traffic.hpp"
#include "core/store/upkeep.hpp"
#include "core/tasks/task_ops.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace wyvel::daemon {

std::optional<std::chrono::milliseconds> env_upkeep_cycle() {
    const char* text = std::getenv("WYVEL_STORE_UPKEEP_CYCLE_MS");
    if (!text) return std::nullopt;
    const std::string_view value(text);
    std::uint32_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The whole text must be a number that fits 32 bits: "500" gives 500 ms, while "500ms",
    // "+500", "0", an empty value and "4294967296" all give none, which leaves the host's own
    // cycle in place.
    if (ec != std::errc{} || end != value.data() + value.size() || ms == 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

namespace {

// Where and when the recent dumps saw a slow query: the saved minutes count them, as the dumps
// themselves are gone after a restart.
std::vector<store::SlowQuery> slow_query_times(const engine::Engine& engine) {
    std::vector<store::SlowQuery> out;
    const auto& monitor = monitor_of(engine);
    if (!monitor) return out;
    // The lock covers the whole walk over the dumps. Site and time are copied out, so the result
    // stays usable after it is released.
    std::lock_guard lock(monitor->dumps.lock);
    for (const auto& dump : monitor->dumps.entries) {
        if (dump.kind == "query" && dump.slow) out.push_back({dump.site, static_cast<std::int64_t>(dump.at_ms)});
    }
    return out;
}

// The tasks' archive and purge in each pass; the upkeep holds the engine only weakly.
asio::awaitable<void> tasks_upkeep_step(std::weak_ptr<engine::Engine> weak, std::int64_t now) {
    // The shared pointer lives in the coroutine's frame, so the engine can't be destroyed while
    // the tasks' upkeep is suspended below.
    auto engine = weak.lock();
    if (!engine || !store_of(*engine)) co_return;
    // The rest of the pass still runs when the tasks' part throws.
    try {
        // A negative time would wrap round in the cast, -1 becoming 18446744073709551615, so it is
        // raised to 0 first.
        co_await tasks::task_upkeep(engine, static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    } catch (const std::exception& e) {
        log::warn("wyveld", "the tasks' upkeep stopped", {{"error", e.what()}});
    }
}

} // namespace

asio::awaitable<void> restore_saved_traffic(std::shared_ptr<engine::Engine> engine) {
    if (!store_of(*engine) || !traffic_of(*engine)) co_return;
    // The time is fixed here, before the work is queued, so a wait for the store does not shift
    // the hour that is loaded.
    auto work = [now = static_cast<std::uint64_t>(now_ms())](store::Connection& conn) { return store::load_last_hour(conn, now); };
    auto rows = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!rows) {
        // A failed read costs the saved counts but not the start: the table simply stays as it is.
        log::warn("wyveld", "couldn't read the saved traffic counts", {{"error", rows.error().text()}});
        co_return;
    }
    traffic::restore_saved_rows(*traffic_of(*engine), *rows);
}

asio::awaitable<void> save_all_traffic(std::shared_ptr<engine::Engine> engine) {
    if (!store_of(*engine) || !traffic_of(*engine)) co_return;
    // The last argument is true here so that the minute still running is taken too; the upkeep's
    // own cycles pass false and leave it for later.
    auto rows = traffic::take_rows_to_save(*traffic_of(*engine), static_cast<std::uint64_t>(now_ms()), true);
    if (rows.empty()) co_return;
    // Slow queries must be counted into the rows before the next line moves them into the work for
    // the store.
    store::count_slow_queries(rows, slow_query_times(*engine));
    auto work = [rows = std::move(rows)](store::Connection& conn) { return store::save_traffic_minutes(conn, rows); };
    auto saved = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!saved) log::warn("wyveld", "couldn't save the traffic counts", {{"error", saved.error().text()}});
}

void StoreUpkeep::stop() {
    // The task is aborted before this side lets go of the host, whose callbacks it uses.
    task.abort();
    task = {};
    host.reset();
}

StoreUpkeep start_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                               std::optional<std::chrono::milliseconds> cycle) {
    StoreUpkeep upkeep;
    upkeep.host = std::make_shared<store::UpkeepHost>();
    // Dumps, meetings and the feature tables' retention join as they land.
    upkeep.host->store = [weak = std::weak_ptr<engine::Engine>(engine)]() -> std::optional<store::StoreHandle> {
        auto engine = weak.lock();
        if (!engine || !store_of(*engine)) return std::nullopt;
        return *store_of(*engine);
    };
    upkeep.host->take_unsaved_traffic = [weak = std::weak_ptr<engine::Engine>(engine)](std::int64_t now) {
        auto engine = weak.lock();
        if (!engine || !traffic_of(*engine)) return std::vector<store::TrafficMinute>{};
        return traffic::take_rows_to_save(*traffic_of(*engine),
                                          static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)), false);
    };
    // The way back for rows from take_unsaved_traffic: marking them unsaved lets a later take
    // return them again.
    upkeep.host->restore_unsaved_traffic =
        [weak = std::weak_ptr<engine::Engine>(engine)](std::vector<store::TrafficMinute> rows) {
            if (auto engine = weak.lock(); engine && traffic_of(*engine))
                traffic::mark_rows_unsaved(*traffic_of(*engine), rows);
        };
    upkeep.host->slow_queries = [weak = std::weak_ptr<engine::Engine>(engine)] {
        auto engine = weak.lock();
        return engine ? slow_query_times(*engine) : std::vector<store::SlowQuery>{};
    };
    upkeep.host->retention.push_back([weak = std::weak_ptr<engine::Engine>(engine)](std::int64_t now) {
        return notes::sweep_note_pictures(weak, now);
    });
    upkeep.host->at_start = meetings::meetings_at_start(engine);
    // The lambda is no coroutine itself; it passes the weak pointer by value, so the step's frame
    // has its own copy and does not depend on the lambda's captures.
    upkeep.host->every_cycle.push_back([weak = std::weak_ptr<engine::Engine>(engine)](std::int64_t now) {
        return tasks_upkeep_step(weak, now);
    });
    upkeep.host->retention.push_back(chat::chat_retention(engine));
    upkeep.host->retention.push_back(reviews::comment_retention(engine));
    upkeep.host->retention.push_back(meetings::meeting_retention(engine));
    upkeep.host->retention.push_back(webhooks::webhook_retention(engine));
    // The cycle and all callbacks are set before the spawn, because the task shares this host and
    // may start running at once.
    if (cycle) upkeep.host->cycle = *cycle;
    upkeep.task = store::spawn_store_upkeep(std::move(executor), upkeep.host);
    return upkeep;
}

} // namespace wyvel::daemon
