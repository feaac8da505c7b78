#include "core/traffic/site_traffic.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::traffic {
namespace {

std::optional<SavedPercentiles> percentiles_of(const TrafficMinute& minute) {
    if (minute.durations.empty()) return minute.saved;
    auto sorted = minute.durations;
    std::ranges::sort(sorted);
    return SavedPercentiles{*nearest_rank(sorted, 0.95), *nearest_rank(sorted, 0.5)};
}

} // namespace

std::optional<double> nearest_rank(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return std::nullopt;
    const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[k == 0 ? 0 : std::min(k, sorted.size()) - 1];
}

void count_traffic_minute(SiteTraffic& traffic, std::uint64_t started_ms, std::uint16_t status, double duration_ms,
                          bool keep_duration) {
    const std::uint64_t m = started_ms / 60000;
    auto& minutes = traffic.minutes;
    if (minutes.empty() || minutes.back().minute < m) {
        minutes.emplace_back();
        minutes.back().minute = m;
    }
    while (!minutes.empty() && minutes.front().minute + minutes_kept <= m) minutes.pop_front();
    auto bucket = std::find_if(minutes.rbegin(), minutes.rend(), [&](const TrafficMinute& b) { return b.minute <= m; });
    if (bucket == minutes.rend()) return;
    ++bucket->count;
    bucket->dirty = true;
    if (status >= 500) {
        ++bucket->errors;
        if (!traffic.last_error_ms || *traffic.last_error_ms < started_ms) traffic.last_error_ms = started_ms;
    }
    if (keep_duration && bucket->durations.size() < durations_per_minute) bucket->durations.push_back(duration_ms);
}

void record_request(TrafficTable& table, std::string_view site, std::uint64_t started_ms, std::uint16_t status,
                    double duration_ms, bool keep_duration) {
    std::lock_guard lock(table.lock);
    auto found = table.sites.find(site);
    if (found == table.sites.end()) found = table.sites.emplace(std::string(site), SiteTraffic{}).first;
    count_traffic_minute(found->second, started_ms, status, duration_ms, keep_duration);
}

std::vector<TrafficRow> traffic_rows_to_save(SiteTraffic& traffic, std::uint64_t now_ms, bool all) {
    std::vector<TrafficRow> rows;
    const std::uint64_t current = now_ms / 60000;
    for (auto& minute : traffic.minutes) {
        if (!minute.dirty || (!all && minute.minute >= current)) continue;
        minute.dirty = false;
        TrafficRow row;
        row.minute_ms = minute.minute * 60000;
        row.count = minute.count;
        row.errors = minute.errors;
        if (auto pair = percentiles_of(minute)) {
            row.p95_ms = pair->first;
            row.median_ms = pair->second;
        }
        row.slow_queries = minute.slow_queries;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<TrafficRow> take_rows_to_save(TrafficTable& table, std::uint64_t now_ms, bool all) {
    std::vector<TrafficRow> rows;
    std::lock_guard lock(table.lock);
    for (auto& [site, traffic] : table.sites) {
        for (auto& row : traffic_rows_to_save(traffic, now_ms, all)) {
            row.site = site;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void mark_rows_unsaved(TrafficTable& table, const std::vector<TrafficRow>& rows) {
    std::lock_guard lock(table.lock);
    for (const auto& row : rows) {
        auto site = table.sites.find(row.site);
        if (site == table.sites.end()) continue;
        for (auto& minute : site->second.minutes) {
            if (minute.minute * 60000 == row.minute_ms) minute.dirty = true;
        }
    }
}

void restore_traffic_rows(SiteTraffic& traffic, const std::vector<TrafficRow>& rows) {
    auto& minutes = traffic.minutes;
    for (const auto& row : rows) {
        const std::uint64_t m = row.minute_ms / 60000;
        auto at = std::ranges::lower_bound(minutes, m, {}, &TrafficMinute::minute);
        if (at != minutes.end() && at->minute == m) continue;
        TrafficMinute minute;
        minute.minute = m;
        minute.count = row.count;
        minute.errors = row.errors;
        minute.slow_queries = row.slow_queries;
        if (row.p95_ms && row.median_ms) minute.saved = SavedPercentiles{*row.p95_ms, *row.median_ms};
        minutes.insert(at, std::move(minute));
        if (row.errors != 0) traffic.last_error_ms = std::max(traffic.last_error_ms.value_or(0), row.minute_ms);
    }
    // Only the newest hour is ever read; older rows would only take room.
    while (!minutes.empty() && minutes.front().minute + minutes_kept <= minutes.back().minute) minutes.pop_front();
}

void restore_saved_rows(TrafficTable& table, const std::vector<TrafficRow>& rows) {
    std::map<std::string, std::vector<TrafficRow>, std::less<>> by_site;
    for (const auto& row : rows) by_site[row.site].push_back(row);
    std::lock_guard lock(table.lock);
    for (const auto& [site, site_rows] : by_site) restore_traffic_rows(table.sites[site], site_rows);
}

} // namespace wyvel::traffic
