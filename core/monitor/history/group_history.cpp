#include "core/monitor/history/group_history.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/monitor/history/history_db.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace wyvel::monitor {
namespace {

using store::StoreResult;
using store::store_fail;
using store::sqlite::Connection;
using store::sqlite::SqliteError;
using store::sqlite::Statement;

constexpr std::int64_t hour_ms = 3'600'000;

std::int64_t floor_hour(std::int64_t ms) {
    const std::int64_t rest = ms % hour_ms;
    return ms - (rest < 0 ? rest + hour_ms : rest);
}

std::uint64_t at_least_zero(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

SqliteError unreadable(std::string_view what) {
    return SqliteError::own(SqliteError::Fault::column_type, std::string(what) + " didn't read");
}

// Reads each column into its member; false at the first that doesn't fit.
struct RowReader {
    const Statement& stmt;
    bool ok = true;
    template <class T>
    void operator()(T& into, int column) {
        auto v = stmt.get<T>(column);
        if (!v) ok = false;
        else into = std::move(*v);
    }
};

nlohmann::json optional_json(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
nlohmann::json optional_json(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

nlohmann::json hour_json(const GroupHour& h) {
    return {{"hourMs", h.hour_ms},
            {"count", h.count},
            {"failed", h.failed},
            {"avgMs", h.avg_ms},
            {"p95Ms", optional_json(h.p95_ms)},
            {"p50Ms", optional_json(h.p50_ms)},
            {"p75Ms", optional_json(h.p75_ms)},
            {"p99Ms", optional_json(h.p99_ms)},
            {"statuses", h.statuses},
            {"dbMs", h.db_ms},
            {"httpMs", h.http_ms},
            {"cacheMs", h.cache_ms},
            {"buckets", h.buckets}};
}

// The group rows of a bound statement whose columns are site, key, label, detail, first_ms,
// last_ms and sample.
StoreResult<std::vector<GroupRowHead>> read_group_heads(Statement& stmt, const std::string& kind) {
    std::vector<GroupRowHead> heads;
    while (true) {
        auto row = stmt.step();
        if (!row) return store_fail(row.error());
        if (!*row) break;
        GroupRowHead head;
        head.kind = kind;
        RowReader get{stmt};
        get(head.site, 0);
        get(head.key, 1);
        get(head.label, 2);
        get(head.detail, 3);
        get(head.first_ms, 4);
        get(head.last_ms, 5);
        get(head.sample, 6);
        if (!get.ok) return store_fail(unreadable("a group row"));
        heads.push_back(std::move(head));
    }
    return heads;
}

StoreResult<std::vector<MonitorGroup>> groups_since(Connection& conn, const std::vector<GroupRowHead>& heads,
                                                    std::int64_t since_ms) {
    std::vector<MonitorGroup> out;
    for (const auto& head : heads) {
        auto group = group_with_hours(conn, head, since_ms);
        if (!group) return store_fail(std::move(group.error()));
        out.push_back(std::move(*group));
    }
    return out;
}

} // namespace

LatencySketch sketch_column(const Statement& stmt, int column) {
    const int type = stmt.column_type(column);
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) return {};
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt.raw(), column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), column));
    return data ? decode_sketch(std::string_view(data, size)) : LatencySketch{};
}

StoreResult<MonitorGroup> group_with_hours(Connection& conn, const GroupRowHead& head, std::int64_t since_ms) {
    MonitorGroup g;
    g.site = head.site;
    g.kind = head.kind;
    g.key = head.key;
    g.label = head.label;
    g.detail = head.detail;
    g.first_ms = head.first_ms;
    g.last_ms = head.last_ms;
    g.sample = head.sample;
    g.edges = bucket_edges(head.kind, head.key);
    auto stmt = conn.cached(
        "SELECT hour_ms, count, failed, total_ms, max_ms, extra, sketch, s2xx, s3xx, s4xx, s5xx, db_ms, http_ms, "
        "cache_ms FROM group_hours\n"
        "        WHERE site = ?1 AND kind = ?2 AND key = ?3 AND hour_ms >= ?4 ORDER BY hour_ms");
    if (!stmt) return store_fail(stmt.error());
    if (auto b = (*stmt)->bind_all(head.site, head.kind, head.key, floor_hour(since_ms)); !b) return store_fail(b.error());
    LatencySketch merged;
    double total_ms = 0;
    while (true) {
        auto row = (*stmt)->step();
        if (!row) return store_fail(row.error());
        if (!*row) break;
        RowReader get{**stmt};
        std::int64_t count = 0, failed = 0, extra = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0;
        double total = 0, max = 0, db = 0, http = 0, cache = 0;
        GroupHour h;
        get(h.hour_ms, 0);
        get(count, 1);
        get(failed, 2);
        get(total, 3);
        get(max, 4);
        get(extra, 5);
        get(s2, 7);
        get(s3, 8);
        get(s4, 9);
        get(s5, 10);
        get(db, 11);
        get(http, 12);
        get(cache, 13);
        if (!get.ok) return store_fail(unreadable("a group hour"));
        const auto sketch = sketch_column(**stmt, 6);
        sketch_merge(merged, sketch);
        h.count = at_least_zero(count);
        h.failed = at_least_zero(failed);
        h.avg_ms = count > 0 ? total / static_cast<double>(count) : 0;
        h.p95_ms = sketch_quantile(sketch, 0.95);
        h.p50_ms = sketch_quantile(sketch, 0.5);
        h.p75_ms = sketch_quantile(sketch, 0.75);
        h.p99_ms = sketch_quantile(sketch, 0.99);
        h.statuses = {at_least_zero(s2), at_least_zero(s3), at_least_zero(s4), at_least_zero(s5)};
        h.db_ms = count > 0 ? db / static_cast<double>(count) : 0;
        h.http_ms = count > 0 ? http / static_cast<double>(count) : 0;
        h.cache_ms = count > 0 ? cache / static_cast<double>(count) : 0;
        h.buckets = bucket_counts(sketch, g.edges);
        g.count += h.count;
        g.failed += h.failed;
        g.extra += at_least_zero(extra);
        total_ms += total;
        if (max > g.max_ms) g.max_ms = max;
        g.hours.push_back(std::move(h));
    }
    g.avg_ms = g.count > 0 ? total_ms / static_cast<double>(g.count) : 0;
    g.p95_ms = sketch_quantile(merged, 0.95);
    g.p75_ms = sketch_quantile(merged, 0.75);
    return g;
}

StoreResult<std::optional<MonitorGroup>> read_monitor_group(Connection& conn, const std::string& site,
                                                            const std::string& kind, const std::string& key,
                                                            std::int64_t since_ms) {
    auto stmt = conn.prepare("SELECT label, detail, first_ms, last_ms, sample FROM groups WHERE site = ?1 AND kind = ?2 AND key = ?3");
    if (!stmt) return store_fail(stmt.error());
    if (auto b = stmt->bind_all(site, kind, key); !b) return store_fail(b.error());
    auto row = stmt->step();
    if (!row) return store_fail(row.error());
    if (!*row) return std::optional<MonitorGroup>{};
    GroupRowHead head;
    head.site = site;
    head.kind = kind;
    head.key = key;
    RowReader get{*stmt};
    get(head.label, 0);
    get(head.detail, 1);
    get(head.first_ms, 2);
    get(head.last_ms, 3);
    get(head.sample, 4);
    if (!get.ok) return store_fail(unreadable("a group row"));
    auto group = group_with_hours(conn, head, since_ms);
    if (!group) return store_fail(std::move(group.error()));
    return std::optional<MonitorGroup>(std::move(*group));
}

StoreResult<std::vector<MonitorGroup>> top_groups(Connection& conn, const std::string& kind,
                                                  const std::optional<std::string>& site, std::int64_t since_ms,
                                                  std::uint64_t limit) {
    const std::int64_t since = floor_hour(since_ms);
    const auto l = static_cast<std::int64_t>(limit == 0 ? 1 : std::min<std::uint64_t>(limit, 500));
    std::vector<GroupRowHead> heads;
    {
        auto stmt = conn.cached(
            "SELECT g.site, g.key, g.label, g.detail, g.first_ms, g.last_ms, g.sample, sum(h.count) AS n\n"
            "        FROM groups g JOIN group_hours h ON h.site = g.site AND h.kind = g.kind AND h.key = g.key\n"
            "        WHERE g.kind = ?1 AND (?2 IS NULL OR g.site = ?2) AND h.hour_ms >= ?3\n"
            "        GROUP BY g.site, g.key ORDER BY n DESC LIMIT ?4");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(kind, site, since, l); !b) return store_fail(b.error());
        auto read = read_group_heads(**stmt, kind);
        if (!read) return store_fail(std::move(read.error()));
        heads = std::move(*read);
    }
    return groups_since(conn, heads, since);
}

StoreResult<std::vector<ExceptionOccurrence>> exception_occurrences(Connection& conn, const std::string& site,
                                                                    const std::string& key, std::int64_t since_ms) {
    std::vector<ExceptionOccurrence> out;
    {
        auto stmt = conn.cached(
            "SELECT id, started_ms, method, route, fields FROM traces WHERE site = ?1 AND exception_group = ?2 AND "
            "started_ms >= ?3 ORDER BY started_ms DESC LIMIT ?4");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(site, key, since_ms, static_cast<std::int64_t>(occurrence_limit)); !b)
            return store_fail(b.error());
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(row.error());
            if (!*row) break;
            RowReader get{**stmt};
            std::uint64_t id = 0;
            std::string method, route, fields;
            ExceptionOccurrence o;
            get(id, 0);
            get(o.at_ms, 1);
            get(method, 2);
            get(route, 3);
            get(fields, 4);
            if (!get.ok) return store_fail(unreadable("a trace row"));
            o.route = method + " " + route;
            o.sample = std::to_string(id);
            auto parsed = codec::parse_json(fields).value_or(nullptr);
            if (parsed.is_object()) {
                if (auto user = parsed.find("user.id"); user != parsed.end() && !user->is_null())
                    o.user_id = user->is_string() ? user->get<std::string>() : user->dump();
            }
            out.push_back(std::move(o));
        }
    }
    {
        auto stmt = conn.cached(
            "SELECT DISTINCT x.started_ms, x.name, x.id FROM events e JOIN executions x ON x.id = e.execution\n"
            "        WHERE x.site = ?1 AND e.kind = 'exception' AND e.fingerprint = ?2 AND x.source != 'request' AND "
            "x.started_ms >= ?3\n"
            "        ORDER BY x.started_ms DESC LIMIT ?4");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(site, key, since_ms, static_cast<std::int64_t>(occurrence_limit)); !b)
            return store_fail(b.error());
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(row.error());
            if (!*row) break;
            RowReader get{**stmt};
            ExceptionOccurrence o;
            get(o.at_ms, 0);
            get(o.route, 1);
            get(o.sample, 2);
            if (!get.ok) return store_fail(unreadable("an execution row"));
            out.push_back(std::move(o));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at_ms > b.at_ms; });
    if (out.size() > occurrence_limit) out.resize(occurrence_limit);
    return out;
}

StoreResult<MonitorOverview> monitor_overview(Connection& conn, std::int64_t now) {
    MonitorOverview o;
    const std::int64_t day_start = now - 24 * hour_ms;
    const std::int64_t first_slot = floor_hour(now) - 23 * hour_ms;
    struct SiteWork {
        SiteDay day;
        LatencySketch sketch;
    };
    std::map<std::string, SiteWork> sites;
    std::unordered_map<std::string, std::unordered_map<std::string, LatencySketch>> routes;
    {
        auto stmt = conn.cached(
            "SELECT site, key, hour_ms, count, failed, sketch, s2xx, s3xx, s4xx, s5xx FROM group_hours\n"
            "        WHERE kind = 'route' AND hour_ms >= ?1");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(first_slot); !b) return store_fail(b.error());
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(row.error());
            if (!*row) break;
            RowReader get{**stmt};
            std::string site, key;
            std::int64_t hour = 0, count = 0, failed = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0;
            get(site, 0);
            get(key, 1);
            get(hour, 2);
            get(count, 3);
            get(failed, 4);
            get(s2, 6);
            get(s3, 7);
            get(s4, 8);
            get(s5, 9);
            if (!get.ok) return store_fail(unreadable("a group hour"));
            const auto slot = static_cast<std::size_t>(std::clamp<std::int64_t>((hour - first_slot) / hour_ms, 0, 23));
            auto& work = sites[site];
            work.day.site = site;
            work.day.hours[slot] += at_least_zero(count);
            work.day.count += at_least_zero(count);
            work.day.failed_hours[slot] += at_least_zero(failed);
            work.day.failed += at_least_zero(failed);
            const std::int64_t classes[] = {s2, s3, s4, s5};
            for (std::size_t i = 0; i < 4; ++i) work.day.status_hours[slot][i] += at_least_zero(classes[i]);
            const auto sketch = sketch_column(**stmt, 5);
            sketch_merge(work.sketch, sketch);
            sketch_merge(routes[site][key], sketch);
        }
    }
    auto label = conn.prepare("SELECT label FROM groups WHERE site = ?1 AND kind = 'route' AND key = ?2");
    for (auto& [name, work] : sites) {
        work.day.p95_ms = sketch_quantile(work.sketch, 0.95);
        std::optional<std::pair<std::string, double>> slowest;
        for (const auto& [key, sketch] : routes[name]) {
            const auto p95 = sketch_quantile(sketch, 0.95);
            if (!p95) continue;
            if (!slowest || std::strong_order(*p95, slowest->second) > 0) slowest = std::pair(key, *p95);
        }
        if (slowest) {
            std::string shown = slowest->first;
            if (label) {
                label->reset();
                if (label->bind_all(name, slowest->first)) {
                    auto row = label->step();
                    if (row && *row) {
                        if (auto text = label->get<std::string>(0)) shown = std::move(*text);
                    }
                }
            }
            work.day.slowest_route = std::pair(std::move(shown), slowest->second);
        }
        o.sites.push_back(std::move(work.day));
    }
    std::stable_sort(o.sites.begin(), o.sites.end(), [](const auto& a, const auto& b) { return a.count > b.count; });

    auto recent = top_groups(conn, "route", std::nullopt, now - hour_ms, 200);
    if (!recent) return store_fail(std::move(recent.error()));
    o.slowest = std::move(*recent);
    std::stable_sort(o.slowest.begin(), o.slowest.end(),
                     [](const auto& a, const auto& b) { return a.p95_ms.value_or(0) > b.p95_ms.value_or(0); });
    if (o.slowest.size() > 5) o.slowest.resize(5);

    auto day = top_groups(conn, "route", std::nullopt, day_start, 200);
    if (!day) return store_fail(std::move(day.error()));
    for (auto& g : *day) {
        if (!g.p95_ms) continue;
        auto stmt = conn.cached(
            "SELECT sketch FROM group_hours WHERE site = ?1 AND kind = 'route' AND key = ?2\n"
            "        AND hour_ms >= ?3 AND hour_ms < ?4");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(g.site, g.key, floor_hour(day_start - 7 * 24 * hour_ms), floor_hour(day_start)); !b)
            return store_fail(b.error());
        LatencySketch baseline;
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(row.error());
            if (!*row) break;
            sketch_merge(baseline, sketch_column(**stmt, 0));
        }
        if (baseline.total < 20) continue;
        const double now_p95 = *g.p95_ms;
        const double before = sketch_quantile(baseline, 0.95).value_or(0);
        if (now_p95 >= 1.5 * before && now_p95 - before >= 200) o.slower.push_back({std::move(g), before});
    }
    std::stable_sort(o.slower.begin(), o.slower.end(), [](const auto& a, const auto& b) {
        return *a.group.p95_ms / std::max(a.before_p95_ms, 1.0) > *b.group.p95_ms / std::max(b.before_p95_ms, 1.0);
    });
    if (o.slower.size() > 10) o.slower.resize(10);

    {
        std::vector<GroupRowHead> heads;
        {
            auto stmt = conn.cached(
                "SELECT site, key, label, detail, first_ms, last_ms, sample FROM groups\n"
                "        WHERE kind = 'exception' AND first_ms >= ?1 ORDER BY first_ms DESC LIMIT 20");
            if (!stmt) return store_fail(stmt.error());
            if (auto b = (*stmt)->bind_all(day_start); !b) return store_fail(b.error());
            auto read = read_group_heads(**stmt, "exception");
            if (!read) return store_fail(std::move(read.error()));
            heads = std::move(*read);
        }
        auto groups = groups_since(conn, heads, day_start);
        if (!groups) return store_fail(std::move(groups.error()));
        o.new_exceptions = std::move(*groups);
    }
    {
        auto stmt = conn.cached(
            "SELECT id FROM executions WHERE (source = 'job' OR source = 'command' OR source = 'schedule')\n"
            "        AND status = 'failed' AND started_ms >= ?1 ORDER BY started_ms DESC LIMIT 10");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(day_start); !b) return store_fail(b.error());
        auto failed = read_listed_executions(conn, **stmt);
        if (!failed) return store_fail(std::move(failed.error()));
        for (auto& e : *failed) {
            std::erase_if(e.events, [](const ExecutionEvent& ev) { return ev.kind != "exception"; });
            o.failed.push_back(std::move(e));
        }
    }
    {
        auto stmt = conn.cached(
            "SELECT id, site, started_ms, duration_ms, method, path, route, status, kind, shared, queries, query_ms, "
            "n_plus_one, exceptions, exception_group, page_id FROM traces WHERE n_plus_one > 0 AND started_ms >= ?1\n"
            "        ORDER BY started_ms DESC LIMIT 10");
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind_all(day_start); !b) return store_fail(b.error());
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(row.error());
            if (!*row) break;
            auto summary = read_trace_summary_row(**stmt);
            if (!summary) return store_fail(std::move(summary.error()));
            o.n_plus_one.push_back(std::move(*summary));
        }
    }
    auto pages = top_groups(conn, "page", std::nullopt, day_start, 50);
    if (!pages) return store_fail(std::move(pages.error()));
    o.pages = std::move(*pages);
    return o;
}

nlohmann::json monitor_group_json(const MonitorGroup& g) {
    auto hours = nlohmann::json::array();
    for (const auto& h : g.hours) hours.push_back(hour_json(h));
    return {{"site", g.site},         {"kind", g.kind},         {"key", g.key},
            {"label", g.label},       {"detail", optional_json(g.detail)},
            {"firstMs", g.first_ms},  {"lastMs", g.last_ms},    {"count", g.count},
            {"failed", g.failed},     {"avgMs", g.avg_ms},      {"p95Ms", optional_json(g.p95_ms)},
            {"p75Ms", optional_json(g.p75_ms)},                 {"maxMs", g.max_ms},
            {"extra", g.extra},       {"sample", optional_json(g.sample)},
            {"hours", std::move(hours)}, {"edges", g.edges}};
}

nlohmann::json occurrence_json(const ExceptionOccurrence& o) {
    return {{"atMs", o.at_ms}, {"route", o.route}, {"userId", optional_json(o.user_id)}, {"sample", o.sample}};
}

nlohmann::ordered_json overview_json(const MonitorOverview& o) {
    auto groups = [](const std::vector<MonitorGroup>& list) {
        auto out = nlohmann::json::array();
        for (const auto& g : list) out.push_back(monitor_group_json(g));
        return out;
    };
    auto sites = nlohmann::json::array();
    for (const auto& s : o.sites) {
        sites.push_back({{"site", s.site},
                         {"count", s.count},
                         {"failed", s.failed},
                         {"p95Ms", optional_json(s.p95_ms)},
                         {"hours", s.hours},
                         {"failedHours", s.failed_hours},
                         {"statusHours", s.status_hours},
                         {"slowestRoute", s.slowest_route ? nlohmann::json::array({s.slowest_route->first,
                                                                                   s.slowest_route->second})
                                                          : nlohmann::json()}});
    }
    auto slower = nlohmann::json::array();
    for (const auto& s : o.slower) slower.push_back({{"group", monitor_group_json(s.group)}, {"beforeP95Ms", s.before_p95_ms}});
    auto failed = nlohmann::json(codec::encode_json(o.failed));
    auto n_plus_one = nlohmann::json::array();
    for (const auto& t : o.n_plus_one) n_plus_one.push_back(nlohmann::json(codec::encode_json(t)));
    // The lists keep their order; every object's members, the answer's own too, are sorted.
    const nlohmann::json out = {{"sites", std::move(sites)},
                                {"slowest", groups(o.slowest)},
                                {"slower", std::move(slower)},
                                {"newExceptions", groups(o.new_exceptions)},
                                {"failed", std::move(failed)},
                                {"nPlusOne", std::move(n_plus_one)},
                                {"pages", groups(o.pages)}};
    return nlohmann::ordered_json(out);
}

} // namespace wyvel::monitor
