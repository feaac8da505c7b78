#pragma once
// Each site's requests per minute, kept in `traffic_minutes` for a day so that the Overview's
// last hour survives a restart. Counts and times only.

#include "core/store/store_handle.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::store {

struct TrafficMinute {
    std::string site;
    std::uint64_t minute_ms = 0;  // start of the minute, a multiple of 60,000
    std::uint64_t count = 0;
    std::uint64_t errors = 0;
    std::optional<double> p95_ms;
    std::optional<double> median_ms;
    std::uint64_t slow_queries = 0;

    bool operator==(const TrafficMinute&) const = default;
};
// Members in column order.
BOOST_DESCRIBE_STRUCT(TrafficMinute, (), (site, minute_ms, count, errors, p95_ms, median_ms, slow_queries))

inline constexpr std::uint64_t traffic_kept_ms = 86'400'000;

// Saves the rows in one transaction; a minute saved again replaces the earlier row. Any failure
// stores none of them.
StoreStatus save_traffic_minutes(Connection& conn, const std::vector<TrafficMinute>& rows);

// Deletes the rows of minutes before the cut-off; answers how many went.
StoreResult<std::uint64_t> prune_traffic_minutes(Connection& conn, std::uint64_t cutoff_ms);

// Deletes one site's rows, or every site's.
StoreStatus clear_traffic_minutes(Connection& conn, const std::optional<std::string>& site);

// The rows of minutes at or after `since_ms`, oldest first.
StoreResult<std::vector<TrafficMinute>> load_traffic_minutes(Connection& conn, std::uint64_t since_ms);

// The rows of the last hour, as the engine reads them at start.
StoreResult<std::vector<TrafficMinute>> load_last_hour(Connection& conn, std::uint64_t now_ms);

} // namespace wyvel::store
