#include "core/traffic/traffic_stats.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace wyvel::traffic {
namespace {

constexpr std::uint64_t hour_ms = 3'600'000;
constexpr std::uint64_t bucket_ms = 300'000;

} // namespace

Stats traffic_stats(const SiteTraffic& traffic, std::uint64_t now_ms) {
    Stats stats;
    std::array<std::vector<double>, bucket_count> bucket_durations;
    std::vector<double> hour;
    const std::uint64_t current = now_ms / 60000;
    for (const auto& minute : traffic.minutes) {
        const std::uint64_t start = minute.minute * 60000;
        if (start > now_ms || now_ms - start >= hour_ms) continue;
        const std::size_t bucket = bucket_count - 1 - (now_ms - start) / bucket_ms;
        stats.requests_hour += minute.count;
        stats.requests_5m[bucket] += minute.count;
        stats.errors_hour += minute.errors;
        stats.errors_5m[bucket] += minute.errors;
        stats.slow_queries_hour += minute.slow_queries;
        stats.slow_5m[bucket] += minute.slow_queries;
        auto& durations = bucket_durations[bucket];
        if (!minute.durations.empty()) {
            hour.insert(hour.end(), minute.durations.begin(), minute.durations.end());
            durations.insert(durations.end(), minute.durations.begin(), minute.durations.end());
        } else if (minute.saved) {
            for (double value : {minute.saved->first, minute.saved->second}) {
                hour.push_back(value);
                durations.push_back(value);
            }
        }
        if (minute.minute == current) {
            stats.per_minute_now += minute.count;
        } else if (minute.minute + 1 == current) {
            const double share = 1.0 - static_cast<double>(now_ms % 60000) / 60000.0;
            stats.per_minute_now += static_cast<std::uint64_t>(std::round(static_cast<double>(minute.count) * share));
        }
    }
    std::ranges::sort(hour);
    stats.p95_ms = nearest_rank(hour, 0.95);
    stats.median_ms = nearest_rank(hour, 0.5);
    for (std::size_t i = 0; i < bucket_count; ++i) {
        std::ranges::sort(bucket_durations[i]);
        stats.p95_5m[i] = nearest_rank(bucket_durations[i], 0.95).value_or(0);
    }
    if (traffic.last_error_ms) {
        const std::uint64_t age = now_ms > *traffic.last_error_ms ? now_ms - *traffic.last_error_ms : 0;
        if (age < hour_ms) stats.last_error_ms = traffic.last_error_ms;
    }
    return stats;
}

void add_slow_queries(Stats& stats, const std::vector<SlowQuery>& queries, std::uint64_t now_ms) {
    for (const auto& query : queries) {
        if (query.at_ms > now_ms || now_ms - query.at_ms >= hour_ms) continue;
        ++stats.slow_queries_hour;
        ++stats.slow_5m[bucket_count - 1 - (now_ms - query.at_ms) / bucket_ms];
        if (stats.slowest && query.ms <= stats.slowest->ms) continue;
        const auto blank = query.request.find(' ');
        stats.slowest = SlowestRequest{query.ms, blank == std::string::npos ? query.request : query.request.substr(blank + 1)};
    }
}

Stats traffic_stats_for_site(const TrafficTable& table, std::string_view site, std::uint64_t now_ms) {
    std::lock_guard lock(table.lock);
    auto found = table.sites.find(site);
    if (found == table.sites.end()) return traffic_stats(SiteTraffic{}, now_ms);
    return traffic_stats(found->second, now_ms);
}

nlohmann::ordered_json stats_json(const Stats& stats) {
    // Members in their declared order; what isn't known is left out.
    nlohmann::ordered_json out;
    out["requestsHour"] = stats.requests_hour;
    out["perMinuteNow"] = stats.per_minute_now;
    out["requests5m"] = stats.requests_5m;
    out["errorsHour"] = stats.errors_hour;
    out["errors5m"] = stats.errors_5m;
    if (stats.last_error_ms) out["lastErrorMs"] = *stats.last_error_ms;
    if (stats.p95_ms) out["p95Ms"] = *stats.p95_ms;
    if (stats.median_ms) out["medianMs"] = *stats.median_ms;
    out["p955m"] = stats.p95_5m;
    out["slowQueriesHour"] = stats.slow_queries_hour;
    out["slow5m"] = stats.slow_5m;
    if (stats.slowest) out["slowest"] = {{"ms", stats.slowest->ms}, {"path", stats.slowest->path}};
    return out;
}

} // namespace wyvel::traffic
