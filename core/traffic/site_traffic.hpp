#pragma once
// The traffic table: per site, one record per minute of the last hour of proxied requests. The
// proxy counts into it, the overview reads it, and the store keeps its finished minutes so that
// the hour survives a restart.

#include "core/store/records/traffic.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::traffic {

inline constexpr std::size_t durations_per_minute = 1000;
inline constexpr std::uint64_t minutes_kept = 60;

// A minute's saved percentiles: (p95, median) in milliseconds.
using SavedPercentiles = std::pair<double, double>;

struct TrafficMinute {
    std::uint64_t minute = 0;  // Unix ms / 60,000
    std::uint64_t count = 0;
    std::uint64_t errors = 0;  // answers of 500 and above
    std::uint64_t slow_queries = 0;
    std::vector<double> durations;  // at most durations_per_minute
    // A minute put back from the store carries these instead of durations.
    std::optional<SavedPercentiles> saved;
    bool dirty = false;  // changed since its row was last handed to the store
};

struct SiteTraffic {
    std::optional<std::uint64_t> last_error_ms;
    std::deque<TrafficMinute> minutes;  // oldest first, the last 60 minutes at most
};

// What the store saves of one minute of one site.
using TrafficRow = store::TrafficMinute;

// One table for all sites behind one lock, never held across a wait.
struct TrafficTable {
    mutable std::mutex lock;
    std::map<std::string, SiteTraffic, std::less<>> sites;
};

// Counts a request that started at `started_ms` into the bucket of its minute, when that bucket is
// still kept; buckets older than an hour before it are dropped.
void count_traffic_minute(SiteTraffic& traffic, std::uint64_t started_ms, std::uint16_t status, double duration_ms,
                          bool keep_duration);

// The same under the table's lock, adding the site when it is new.
void record_request(TrafficTable& table, std::string_view site, std::uint64_t started_ms, std::uint16_t status,
                    double duration_ms, bool keep_duration);

// The dirty minutes to save, marked clean; the current minute only with `all`. `site` of each
// row is left empty.
std::vector<TrafficRow> traffic_rows_to_save(SiteTraffic& traffic, std::uint64_t now_ms, bool all);

// traffic_rows_to_save of every site under the lock, with the site names filled in.
std::vector<TrafficRow> take_rows_to_save(TrafficTable& table, std::uint64_t now_ms, bool all);

// Rows whose save failed: their minutes, where still kept, are marked dirty again.
void mark_rows_unsaved(TrafficTable& table, const std::vector<TrafficRow>& rows);

// Puts saved rows back: minutes not present yet are inserted in minute order, with the row's
// percentiles and counts and no durations. Never fails.
void restore_traffic_rows(SiteTraffic& traffic, const std::vector<TrafficRow>& rows);

// restore_traffic_rows for each site named in the rows.
void restore_saved_rows(TrafficTable& table, const std::vector<TrafficRow>& rows);

// The 0.q nearest-rank value of an ascending list; none for an empty one.
std::optional<double> nearest_rank(const std::vector<double>& sorted, double q);

} // namespace wyvel::traffic
