#include "core/store/records/traffic.hpp"

#include "core/store/records/rows.hpp"

namespace wyvel::store {

StoreStatus save_traffic_minutes(Connection& conn, const std::vector<TrafficMinute>& rows) {
    return from_sql(sqlite::run_in_transaction(conn, [&](Connection& c) -> sqlite::SqlStatus {
        auto stmt = c.cached(
            "INSERT OR REPLACE INTO traffic_minutes (site, minute_ms, count, errors, p95_ms, median_ms, slow_queries) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!stmt) return sqlite::sql_fail(std::move(stmt.error()));
        for (const TrafficMinute& row : rows) {
            (*stmt)->reset();
            if (auto b = bind_row(**stmt, row); !b) return b;
            if (auto s = (*stmt)->step(); !s) return sqlite::sql_fail(std::move(s.error()));
        }
        return {};
    }));
}

StoreResult<std::uint64_t> prune_traffic_minutes(Connection& conn, std::uint64_t cutoff_ms) {
    auto deleted = conn.execute("DELETE FROM traffic_minutes WHERE minute_ms < ?1", cutoff_ms);
    if (!deleted) return store_fail(std::move(deleted.error()));
    return static_cast<std::uint64_t>(*deleted);
}

StoreStatus clear_traffic_minutes(Connection& conn, const std::optional<std::string>& site) {
    auto deleted = conn.execute("DELETE FROM traffic_minutes WHERE site = ?1 OR ?1 IS NULL", site);
    if (!deleted) return store_fail(std::move(deleted.error()));
    return {};
}

StoreResult<std::vector<TrafficMinute>> load_traffic_minutes(Connection& conn, std::uint64_t since_ms) {
    auto stmt = conn.cached(
        "SELECT site, minute_ms, count, errors, p95_ms, median_ms, slow_queries FROM traffic_minutes "
        "WHERE minute_ms >= ?1 ORDER BY minute_ms");
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(since_ms); !b) return store_fail(std::move(b.error()));
    std::vector<TrafficMinute> rows;
    for (;;) {
        auto more = (*stmt)->step();
        if (!more) return store_fail(std::move(more.error()));
        if (!*more) return rows;
        auto row = read_row<TrafficMinute>(**stmt);
        if (!row) return store_fail(std::move(row.error()));
        rows.push_back(std::move(*row));
    }
}

StoreResult<std::vector<TrafficMinute>> load_last_hour(Connection& conn, std::uint64_t now_ms) {
    constexpr std::uint64_t hour_ms = 3'600'000;
    return load_traffic_minutes(conn, now_ms > hour_ms ? now_ms - hour_ms : 0);
}

} // namespace wyvel::store
