/*
 * Runs the store's periodic upkeep as one coroutine. Each pass saves the finished traffic minutes;
 * counters of passes decide when old rows are cleared out, the file is compacted and copied, and
 * SQLite optimizes it. Database work goes to the store as lambdas through call_store, and a failed
 * call is logged while the pass carries on. The coroutine holds its host strongly during a pass
 * and only weakly while it sleeps, so it ends after the owner lets go.
 */
#include "core/store/upkeep.hpp"

#include "core/base/log.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/recovery.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <map>
#include <utility>

namespace wyvel::store {

namespace {

constexpr std::string_view log_target = "wyvel::store";

// Clamps twice, since an unsigned subtraction below 0 would wrap to a huge cutoff: now 9000 with
// age 5000 gives 4000, now 1000 with age 5000 gives 0.
std::uint64_t cutoff(std::int64_t now, std::uint64_t age_ms) {
    auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    return at > age_ms ? at - age_ms : 0;
}

} // namespace

// Tallies the queries first and then looks each row up. Queries without a row are dropped, and the
// tally is added to what a row already holds.
void count_slow_queries(std::vector<TrafficMinute>& rows, const std::vector<SlowQuery>& queries) {
    std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> tally;
    for (const SlowQuery& q : queries) {
        auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(q.at_ms, 0));
        // Rounds down to the minute's first millisecond, which is what minute_ms has to hold for a
        // match: 125,000 - 5,000 gives 120,000.
        ++tally[{q.site, at - at % 60'000}];
    }
    for (TrafficMinute& row : rows) {
        if (auto it = tally.find({row.site, row.minute_ms}); it != tally.end()) row.slow_queries += it->second;
    }
}

namespace {

asio::awaitable<void> save_traffic(std::shared_ptr<UpkeepHost> host, StoreHandle store) {
    if (!host->take_unsaved_traffic) co_return;
    std::vector<TrafficMinute> taken = host->take_unsaved_traffic(host->clock());
    if (taken.empty()) co_return;
    // A second copy, because rows moves into the store call while taken has to survive it in case
    // the save fails.
    std::vector<TrafficMinute> rows = taken;
    if (host->slow_queries) count_slow_queries(rows, host->slow_queries());
    auto work = [rows = std::move(rows)](Connection& conn) { return save_traffic_minutes(conn, rows); };
    StoreStatus saved = co_await call_store(store, std::move(work));
    if (!saved) {
        log::warn(log_target, "couldn't save the traffic counts", {{"error", saved.error().text()}});
        // As taken: the slow queries are added again at the next save.
        if (host->restore_unsaved_traffic) host->restore_unsaved_traffic(std::move(taken));
    }
}

// Deletions come before the vacuum, so that pages they free can be given back in the same round,
// and the copy comes last. A step that fails is logged and doesn't hold up the next.
asio::awaitable<void> retention_group(std::shared_ptr<UpkeepHost> host, StoreHandle store) {
    {
        auto work = [cut = cutoff(host->clock(), traffic_kept_ms)](Connection& conn) {
            return prune_traffic_minutes(conn, cut);
        };
        auto pruned = co_await call_store(store, std::move(work));
        if (!pruned) log::warn(log_target, "couldn't clear out old traffic counts", {{"error", pruned.error().text()}});
    }
    for (const auto& step : host->retention) co_await step(host->clock());
    {
        auto work = [](Connection& conn) { return vacuum_and_checkpoint(conn); };
        auto done = co_await call_store(store, std::move(work));
        if (!done) log::warn(log_target, "database upkeep failed", {{"error", done.error().text()}});
    }
    auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(host->clock()));
    if (!daily_copy_due(store, now)) co_return;
    auto work = [target = store.dir() / daily_copy_name](Connection& conn) { return save_daily_copy(conn, target); };
    auto copied = co_await call_store(store, std::move(work));
    if (copied) log::info(log_target, "saved the database's daily copy");
    else log::warn(log_target, "couldn't save the database's daily copy", {{"error", copied.error().text()}});
}

} // namespace

// The vacuum's changes land in the WAL, so the checkpoint has to follow it to carry them into the
// database file. A failed vacuum skips the checkpoint.
StoreStatus vacuum_and_checkpoint(Connection& conn) {
    if (auto s = conn.execute_batch("PRAGMA incremental_vacuum;"); !s) return store_fail(std::move(s.error()));
    return checkpoint_truncate(conn);
}

StoreStatus optimize_store(Connection& conn) {
    return from_sql(conn.execute_batch("PRAGMA optimize;"));
}

// Retention is due in the first pass because its counter starts at the limit, while optimize
// counts up from 0. With limits of 10 and 60, retention runs in passes 1, 11, 21 and so on, and
// optimize first in pass 61.
asio::awaitable<void> store_maintenance(std::weak_ptr<UpkeepHost> weak) {
    unsigned since_retention = 0;
    unsigned since_optimize = 0;
    {
        auto host = weak.lock();
        if (!host) co_return;
        since_retention = host->retention_every;
        if (host->at_start) co_await host->at_start();
    }
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (;;) {
        std::chrono::milliseconds pause{};
        {
            auto host = weak.lock();
            if (!host) co_return;
            std::optional<StoreHandle> store = host->store ? host->store() : std::nullopt;
            if (!store || !*store) co_return;
            co_await save_traffic(host, *store);
            for (const auto& step : host->every_cycle) co_await step(host->clock());
            if (since_retention >= host->retention_every) {
                since_retention = 0;
                co_await retention_group(host, *store);
            }
            if (since_optimize >= host->optimize_every) {
                since_optimize = 0;
                auto work = [](Connection& conn) { return optimize_store(conn); };
                auto optimized = co_await call_store(*store, std::move(work));
                if (!optimized)
                    log::warn(log_target, "couldn't optimize the database", {{"error", optimized.error().text()}});
            }
            pause = host->cycle;
        }
        // Nothing is held while asleep, so shutdown can drop the engine and the store meanwhile.
        timer.expires_after(pause);
        co_await timer.async_wait(asio::use_awaitable);
        ++since_retention;
        ++since_optimize;
    }
}

// Looks for a store before spawning, because store_maintenance awaits at_start before its own
// first look. The host is passed on weakly, so the task doesn't keep it alive.
TaskHandle<void> spawn_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<UpkeepHost>& host) {
    if (!host || !host->store) return {};
    auto store = host->store();
    if (!store || !*store) return {};
    return spawn(std::move(executor), store_maintenance(host), OnDrop::abort);
}

} // namespace wyvel::store
