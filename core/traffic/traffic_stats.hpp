#pragma once
// The figures of a site's last hour of traffic: totals, twelve five-minute buckets (oldest
// first), duration percentiles and the per-minute rate.

#include "core/traffic/site_traffic.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::traffic {

inline constexpr std::size_t bucket_count = 12;

// The request of the hour's slowest slow query: its time and its path.
struct SlowestRequest {
    double ms = 0;
    std::string path;

    bool operator==(const SlowestRequest&) const = default;
};

struct Stats {
    std::uint64_t requests_hour = 0;
    std::uint64_t per_minute_now = 0;
    std::array<std::uint64_t, bucket_count> requests_5m{};
    std::uint64_t errors_hour = 0;
    std::array<std::uint64_t, bucket_count> errors_5m{};
    std::optional<std::uint64_t> last_error_ms;
    std::optional<double> p95_ms;
    std::optional<double> median_ms;
    std::array<double, bucket_count> p95_5m{};
    std::uint64_t slow_queries_hour = 0;
    std::array<std::uint64_t, bucket_count> slow_5m{};
    std::optional<SlowestRequest> slowest;

    bool operator==(const Stats&) const = default;
};

// One slow query seen among the recent dumps; `request` is "<method> <path>" or a name.
struct SlowQuery {
    std::uint64_t at_ms = 0;
    double ms = 0;
    std::string request;
};

Stats traffic_stats(const SiteTraffic& traffic, std::uint64_t now_ms);

// Counts the queries of the last hour into the slow-query members; the longest names `slowest`
// (the earlier of equals), its path being the request after its first blank.
void add_slow_queries(Stats& stats, const std::vector<SlowQuery>& queries, std::uint64_t now_ms);

// The site's figures under the table's lock; a site without traffic gives an empty record.
Stats traffic_stats_for_site(const TrafficTable& table, std::string_view site, std::uint64_t now_ms);

// {"requestsHour", "perMinuteNow", "requests5m", "errorsHour", "errors5m", "lastErrorMs"?, "p95Ms"?,
// "medianMs"?, "p955m", "slowQueriesHour", "slow5m", "slowest"?}: `slowest` is {"ms", "path"}.
nlohmann::ordered_json stats_json(const Stats& stats);

} // namespace wyvel::traffic
