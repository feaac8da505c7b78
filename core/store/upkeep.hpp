#pragma once
// The main store's long-lived upkeep: every cycle it saves the finished traffic minutes; every
// tenth cycle (and the first) it applies the retention rules, compacts and checkpoints the file
// and refreshes the daily copy when it is a day old; every sixtieth it has SQLite optimize.

#include "core/base/runtime.hpp"
#include "core/base/task.hpp"
#include "core/base/time.hpp"
#include "core/store/store_handle.hpp"
#include "core/store/records/traffic.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::store {

// One slow SQL query among the recent dumps.
struct SlowQuery {
    std::string site;
    std::int64_t at_ms = 0;
};

// What the upkeep reaches through the daemon. The engine owns it; the upkeep holds it only
// weakly between cycles and ends once it is gone.
struct UpkeepHost {
    // The main store, while the daemon has one; none ends the upkeep.
    std::function<std::optional<StoreHandle>()> store;
    // The finished minutes not saved yet, marked saved; the current minute stays out.
    std::function<std::vector<TrafficMinute>(std::int64_t now_ms)> take_unsaved_traffic;
    // Rows whose save failed, handed back so that a later save writes them.
    std::function<void(std::vector<TrafficMinute>)> restore_unsaved_traffic;
    // The slow queries among the recent dumps (kind "query" with the slow flag).
    std::function<std::vector<SlowQuery>()> slow_queries;
    // Run once before the first cycle: meetings an earlier run left open, the summary worker.
    std::function<asio::awaitable<void>()> at_start;
    // The feature tables' retention steps (chats, review comments, tasks, meeting notes, note
    // pictures, webhook deliveries), in order, between the traffic counts and the database
    // upkeep. Each logs its own failures.
    std::vector<std::function<asio::awaitable<void>(std::int64_t now_ms)>> retention;
    // Steps of every pass, after the traffic counts (the tasks' archive and purge). Each logs its
    // own failures.
    std::vector<std::function<asio::awaitable<void>(std::int64_t now_ms)>> every_cycle;

    std::chrono::milliseconds cycle{60'000};
    unsigned retention_every = 10;  // cycles
    unsigned optimize_every = 60;   // cycles
    std::function<std::int64_t()> clock = now_ms;
};

// Adds to each row the slow queries of its site and minute.
void count_slow_queries(std::vector<TrafficMinute>& rows, const std::vector<SlowQuery>& queries);

// The task body. Ends when the host is gone or has no store at the start of a cycle.
asio::awaitable<void> store_maintenance(std::weak_ptr<UpkeepHost> host);

// Starts the upkeep on `executor` when the host has a store (an empty handle otherwise); dropping
// the handle stops it.
TaskHandle<void> spawn_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<UpkeepHost>& host);

// "PRAGMA incremental_vacuum;" then a truncating WAL checkpoint.
StoreStatus vacuum_and_checkpoint(Connection& conn);
// "PRAGMA optimize;".
StoreStatus optimize_store(Connection& conn);

} // namespace wyvel::store
