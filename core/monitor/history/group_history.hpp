#pragma once
// Reading the Monitor's groups back: a group's hours with their percentiles and histograms,
// the busiest groups of a kind, an exception's occurrences, and the overview of all sites.

#include "core/api/records/trace_records.hpp"
#include "core/monitor/history/latency_sketch.hpp"
#include "core/monitor/trace_model.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::monitor {

struct GroupHour {
    std::int64_t hour_ms = 0;
    std::uint64_t count = 0;
    std::uint64_t failed = 0;
    double avg_ms = 0;
    std::optional<double> p95_ms, p50_ms, p75_ms, p99_ms;
    std::array<std::uint64_t, 4> statuses{};
    double db_ms = 0, http_ms = 0, cache_ms = 0;
    std::vector<std::uint64_t> buckets;
};

struct MonitorGroup {
    std::string site;
    std::string kind;
    std::string key;
    std::string label;
    std::optional<std::string> detail;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
    std::uint64_t count = 0;
    std::uint64_t failed = 0;
    double avg_ms = 0;
    std::optional<double> p95_ms, p75_ms;
    double max_ms = 0;
    std::uint64_t extra = 0;
    std::optional<std::string> sample;
    std::vector<GroupHour> hours;
    std::vector<double> edges;
};

// The group's row as stored; its figures come from its hours since `since_ms` (whole hours).
struct GroupRowHead {
    std::string site, kind, key, label;
    std::optional<std::string> detail;
    std::int64_t first_ms = 0, last_ms = 0;
    std::optional<std::string> sample;
};
store::StoreResult<MonitorGroup> group_with_hours(store::sqlite::Connection& conn, const GroupRowHead& head,
                                                  std::int64_t since_ms);
store::StoreResult<std::optional<MonitorGroup>> read_monitor_group(store::sqlite::Connection& conn,
                                                                   const std::string& site, const std::string& kind,
                                                                   const std::string& key, std::int64_t since_ms);
// Most occurrences since the hour of `since_ms` first; at most max(1, min(limit, 500)).
store::StoreResult<std::vector<MonitorGroup>> top_groups(store::sqlite::Connection& conn, const std::string& kind,
                                                         const std::optional<std::string>& site, std::int64_t since_ms,
                                                         std::uint64_t limit);

struct ExceptionOccurrence {
    std::int64_t at_ms = 0;
    std::string route;
    std::optional<std::string> user_id;
    std::string sample;
};
inline constexpr std::size_t occurrence_limit = 2000;
// Requests, then executions outside a request, newest first; requests first at equal times.
store::StoreResult<std::vector<ExceptionOccurrence>> exception_occurrences(store::sqlite::Connection& conn,
                                                                           const std::string& site,
                                                                           const std::string& key,
                                                                           std::int64_t since_ms);

struct SiteDay {
    std::string site;
    std::uint64_t count = 0;
    std::uint64_t failed = 0;
    std::optional<double> p95_ms;
    std::array<std::uint64_t, 24> hours{};
    std::array<std::uint64_t, 24> failed_hours{};
    std::array<std::array<std::uint64_t, 4>, 24> status_hours{};
    std::optional<std::pair<std::string, double>> slowest_route;
};

struct SlowerRoute {
    MonitorGroup group;
    double before_p95_ms = 0;
};

struct MonitorOverview {
    std::vector<SiteDay> sites;
    std::vector<MonitorGroup> slowest;
    std::vector<SlowerRoute> slower;
    std::vector<MonitorGroup> new_exceptions;
    std::vector<ExecutionDetail> failed;
    std::vector<api::TraceSummary> n_plus_one;
    std::vector<MonitorGroup> pages;
};
store::StoreResult<MonitorOverview> monitor_overview(store::sqlite::Connection& conn, std::int64_t now_ms);

// The stored sketch of a column; NULL, another type or an unreadable text is the empty sketch.
LatencySketch sketch_column(const store::sqlite::Statement& stmt, int column);

// Members in byte order of their names; absent values are null.
nlohmann::json monitor_group_json(const MonitorGroup& group);
nlohmann::json occurrence_json(const ExceptionOccurrence& occurrence);
// The seven lists in their fixed order.
nlohmann::ordered_json overview_json(const MonitorOverview& overview);

} // namespace wyvel::monitor
