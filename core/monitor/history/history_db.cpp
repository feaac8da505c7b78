#include "core/monitor/history/history_db.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/quoting.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/monitor/analysis.hpp"
#include "core/monitor/history/group_history.hpp"
#include "core/monitor/history/groups.hpp"
#include "core/monitor/history/latency_sketch.hpp"
#include "core/monitor/text/sql_fingerprint.hpp"
#include "core/platform/files.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/open_store.hpp"
#include "core/store/store_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <fstream>
#include <set>
#include <system_error>

namespace wyvel::monitor {
namespace {

namespace fs = std::filesystem;
using store::StoreError;
using store::StoreResult;
using store::StoreStatus;
using store::from_sql;
using store::store_fail;

constexpr std::string_view target = "wyveld";
constexpr std::uint64_t prune_step = 500;
constexpr std::int64_t group_keep_ms = 30LL * 86'400'000;
// The cap is held after every saved batch, so a step or two is the usual work.
constexpr std::int64_t cap_step = 250;
constexpr int cap_steps = 400;
constexpr std::size_t canonical_scan_cap = 50000;

template <class T>
StoreStatus check(const store::sqlite::SqlResult<T>& r) {
    if (!r) return store_fail(r.error());
    return {};
}

void append_number(std::string& out, const fmt::format_int& text) { out.append(text.data(), text.size()); }

// As the JSON writer puts a double, with its own shortest form: the writer a value's dump makes
// cost more than the row's other fields together.
void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 64> text{};
    const char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), value);
    out.append(text.data(), static_cast<std::size_t>(end - text.data()));
}

// Written name by name, as the JSON writer would for valid UTF-8 names: making one JSON value of the
// map first copied every field of every saved row.
template <class Map>
std::string json_text(const Map& map) {
    using Json = typename Map::mapped_type;
    constexpr auto replace = Json::error_handler_t::replace;
    std::string out = "{";
    for (const auto& [name, value] : map) {
        if (!is_utf8(name)) return Json(map).dump(-1, ' ', false, replace);
        if (out.size() > 1) out += ',';
        append_json_string(out, name);
        out += ':';
        // Plain values are written as the writer would; a writer made for each value cost more
        // than the value's bytes.
        switch (value.type()) {
        case Json::value_t::string:
            if (const auto& text = value.template get_ref<const std::string&>(); is_utf8(text)) append_json_string(out, text);
            else out += value.dump(-1, ' ', false, replace);
            break;
        case Json::value_t::number_integer: append_number(out, fmt::format_int(value.template get<std::int64_t>())); break;
        case Json::value_t::number_unsigned: append_number(out, fmt::format_int(value.template get<std::uint64_t>())); break;
        case Json::value_t::number_float: append_json_double(out, value.template get<double>()); break;
        case Json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
        case Json::value_t::null: out += "null"; break;
        default: out += value.dump(-1, ' ', false, replace);
        }
    }
    out += '}';
    return out;
}

template <class Map = JsonMap>
Map read_map(const std::optional<std::string>& text) {
    if (!text) return {};
    auto value = Map::mapped_type::parse(*text, nullptr, false);
    if (!value.is_object()) return {};
    return value.template get<Map>();
}

// `[["name","value"],...]`. Written straight, as the JSON writer would for valid UTF-8 (every
// recorded header is): building its value for every saved trace cost more than the row's insert.
std::string headers_text(const HeaderPairs& headers) {
    const bool plain = std::all_of(headers.begin(), headers.end(),
                                   [](const auto& header) { return is_utf8(header.first) && is_utf8(header.second); });
    if (!plain) {
        auto out = nlohmann::json::array();
        for (const auto& [name, value] : headers) out.push_back({name, value});
        return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string out = "[";
    for (const auto& [name, value] : headers) {
        if (out.size() > 1) out += ',';
        out += '[';
        append_json_string(out, name);
        out += ',';
        append_json_string(out, value);
        out += ']';
    }
    out += ']';
    return out;
}

std::string findings_text(const std::vector<Finding>& findings) {
    // Most traces have none: no JSON value is made for them.
    if (findings.empty()) return "[]";
    return codec::encode_json(findings).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The body's text for its row, or the name of the file that holds it.
struct StoredBody {
    std::optional<std::string_view> text;  // the trace's own, bound as it stands
    std::optional<std::string> blob;
};
// The name of the last body saved as a file: the traces of a big page answered again share one
// text, and its digest took a pass over every byte for each of them.
struct NamedBlob {
    std::weak_ptr<const std::string> text;
    std::string name;
};

StoreResult<StoredBody> store_body(const fs::path& blobs, const KeptBody& body) {
    if (!body.text) return StoredBody{};
    if (body.text->size() <= inline_body_limit) return StoredBody{std::string_view(*body.text), std::nullopt};
    // One a thread: each history saves on its own thread.
    thread_local NamedBlob last;
    if (auto known = last.text.lock(); !known || known.get() != body.text.get())
        last = NamedBlob{body.text, to_hex(sha256(*body.text))};
    std::string name = last.name;
    const fs::path file = blobs / name;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (auto written = platform::write_atomically(file, *body.text); !written)
            return store_fail(StoreError::io(file, std::make_error_code(std::errc::io_error)));
    }
    return StoredBody{std::nullopt, std::move(name)};
}

// A batch's row writes, each statement taken once for all its rows: looked up by its text for
// every row, each took a search of the statement cache comparing hundreds of bytes of SQL.
enum class RowWrite { trace_insert, trace_replace, http_insert, http_replace, execution_first, execution_replace,
                      execution_delete, event_insert };
constexpr std::string_view trace_into =
    "INTO traces (id, site, started_ms, duration_ms, upstream_offset_ms, upstream_ms, method, path, route, status, "
    "kind, shared, client_ip, framework, page_id, queries, query_ms, n_plus_one, duplicates, exceptions, "
    "log_errors, outgoing, outgoing_ms, jobs_queued, cache_hits, cache_misses, mail, js_errors, memory_kb, "
    "exception_group, findings, fields, bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33)";
constexpr std::string_view http_into =
    "INTO trace_http (trace, request_headers, response_headers, request_body, request_blob, request_size, "
    "request_truncated, response_body, response_blob, response_size, response_truncated) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// The trace is named only while it has a row: a request's or a page's may be gone, or not saved.
// One saved with its trace (?16) names it without looking: the row was just written.
constexpr std::string_view execution_into =
    "INSERT INTO executions (id, trace, origin_request, site, source, name, started_ms, duration_ms, status, "
    "framework, stages, memory_kb, vitals, fields, shared, bytes) VALUES (?1, CASE WHEN ?16 THEN ?2 ELSE (SELECT "
    "id FROM traces WHERE id = ?2) END, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 0, ?15)";

// A replace costs a statement journal of every page the row touches and its key's cascades, even
// when the key is new, so a first save replaces only when its insert finds the key taken.
std::string row_write_sql(RowWrite which) {
    switch (which) {
    case RowWrite::trace_insert: return fmt::format("INSERT {} ON CONFLICT (id) DO NOTHING", trace_into);
    case RowWrite::trace_replace: return fmt::format("INSERT OR REPLACE {}", trace_into);
    case RowWrite::http_insert: return fmt::format("INSERT {} ON CONFLICT (trace) DO NOTHING", http_into);
    case RowWrite::http_replace: return fmt::format("INSERT OR REPLACE {}", http_into);
    case RowWrite::execution_first: return fmt::format("{} ON CONFLICT (id) DO NOTHING", execution_into);
    case RowWrite::execution_replace: return std::string(execution_into);
    case RowWrite::execution_delete: return "DELETE FROM executions WHERE id = ?1";
    case RowWrite::event_insert:
        return "INSERT INTO events (execution, seq, kind, offset_us, duration_us, stage, fingerprint, name, file, line, "
               "status, attrs) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    }
    return {};
}

class BatchWrites {
public:
    explicit BatchWrites(Connection& conn) : conn_(conn) {}

    // Runs the statement with the arguments, which live until it is reset; answers the rows changed.
    template <class... A>
    store::sqlite::SqlResult<std::int64_t> run(RowWrite which, const A&... args) {
        auto& held = held_[static_cast<std::size_t>(which)];
        if (!held) {
            auto taken = conn_.cached(row_write_sql(which));
            if (!taken) return store::sqlite::sql_fail(std::move(taken.error()));
            held.emplace(std::move(*taken));
        }
        auto& stmt = **held;
        auto ran = [&]() -> store::sqlite::SqlResult<std::int64_t> {
            if (auto b = stmt.bind_all_borrowed(args...); !b) return store::sqlite::sql_fail(std::move(b.error()));
            for (;;) {
                auto more = stmt.step();
                if (!more) return store::sqlite::sql_fail(std::move(more.error()));
                if (!*more) break;
            }
            return conn_.changes();
        }();
        stmt.reset();
        return ran;
    }

private:
    Connection& conn_;
    std::array<std::optional<store::sqlite::CachedStatement>, 8> held_;
};

// `in_trace` when saved with its trace's row; an execution saved on its own names its trace (a
// page view's page, a request's) only while that trace has a row.
StoreStatus save_execution(BatchWrites& writes, const ExecutionDetail& e, const std::optional<Vitals>& vitals,
                           std::optional<std::uint64_t> trace, bool first_save, bool in_trace) {
    std::optional<std::string> vitals_text;
    if (vitals) vitals_text = codec::encode_json(*vitals).dump();
    // A job, command or schedule keeps its canonical line, which the canonical lines read.
    const bool lone_work = !in_trace && (e.source == ExecutionSource::job || e.source == ExecutionSource::command ||
                                         e.source == ExecutionSource::schedule);
    const std::string fields = json_text(lone_work ? execution_canonical_fields(e) : e.fields);
    const std::string stages = json_text(e.stages);
    const auto bytes = static_cast<std::int64_t>(e.events.size() * 200 + e.name.size());
    const std::string source(source_text(e.source));
    auto insert = [&](RowWrite which) {
        return writes.run(which, e.id, trace, e.origin_request, e.site, source, e.name, e.started_ms, e.duration_ms,
                          e.status, e.framework, stages, e.memory_kb, vitals_text, fields, bytes, in_trace);
    };
    // A first save looks the id up only in its insert; an id that has a row already, and a later
    // save of the same execution (a page view's next report), replace the row, and its events go
    // with it (the key cascades).
    auto r = first_save ? insert(RowWrite::execution_first) : store::sqlite::SqlResult<std::int64_t>(0);
    if (r && *r == 0) {
        if (auto gone = writes.run(RowWrite::execution_delete, e.id); !gone) return store_fail(gone.error());
        r = insert(RowWrite::execution_replace);
    }
    if (!r) return store_fail(r.error());
    std::int64_t seq = 0;
    for (const auto& ev : e.events) {
        const std::string attrs = json_text(ev.attrs);
        auto row = writes.run(RowWrite::event_insert, e.id, seq++, ev.kind, ev.offset_us, ev.duration_us, ev.stage,
                              ev.fingerprint, ev.name, ev.file, ev.line, ev.status, attrs);
        if (!row) return store_fail(row.error());
    }
    return {};
}

std::int64_t hour_floor(std::int64_t ms) {
    const std::int64_t rest = ms % 3'600'000;
    return ms - (rest < 0 ? rest + 3'600'000 : rest);
}

// A batch's hits of one group and of one group hour, summed, so that a busy route costs one read
// and one write of its hour per batch rather than per request.
struct GroupTally {
    std::string label;
    std::optional<std::string> detail;
    std::optional<std::string> sample;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
};
struct HourTally {
    std::vector<double> values;
    std::int64_t count = 0, failed = 0, extra = 0;
    std::array<std::int64_t, 4> statuses{};
    double total_ms = 0, max_ms = 0, db_ms = 0, http_ms = 0, cache_ms = 0;
};
using GroupId = std::tuple<std::string, std::string, std::string>;
using HourId = std::tuple<std::string, std::string, std::string, std::int64_t>;

StoreStatus record_group_hits(Connection& conn, const std::vector<GroupUpdate>& updates) {
    std::map<GroupId, GroupTally> groups;
    std::map<HourId, HourTally> hours;
    for (const auto& u : updates) {
        const std::string kind(group_kind_text(u.kind));
        auto [g, fresh] = groups.try_emplace(GroupId{u.site, kind, u.key});
        auto& group = g->second;
        group.label = u.label;
        if (u.detail) group.detail = u.detail;
        if (u.sample) group.sample = u.sample;
        group.first_ms = fresh ? u.at_ms : std::min(group.first_ms, u.at_ms);
        group.last_ms = fresh ? u.at_ms : std::max(group.last_ms, u.at_ms);
        auto [h, new_hour] = hours.try_emplace(HourId{u.site, kind, u.key, hour_floor(u.at_ms)});
        auto& hour = h->second;
        hour.values.push_back(u.ms);
        hour.count += u.count == 0 ? 1 : u.count;
        hour.failed += u.failed ? 1 : 0;
        hour.extra += u.extra;
        hour.total_ms += u.ms;
        hour.max_ms = new_hour ? u.ms : std::max(hour.max_ms, u.ms);
        hour.db_ms += u.db_ms;
        hour.http_ms += u.http_ms;
        hour.cache_ms += u.cache_ms;
        if (u.status && *u.status >= 200 && *u.status <= 599) ++hour.statuses[*u.status / 100 - 2];
    }
    for (const auto& [id, g] : groups) {
        const auto& [site, kind, key] = id;
        auto r = conn.execute(
            "INSERT INTO groups (site, kind, key, label, detail, first_ms, last_ms, sample) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7, ?8) ON CONFLICT (site, kind, key) DO UPDATE SET label = excluded.label, detail = "
            "coalesce(excluded.detail, groups.detail), first_ms = min(groups.first_ms, excluded.first_ms), last_ms = "
            "max(groups.last_ms, excluded.last_ms), sample = coalesce(excluded.sample, groups.sample)",
            site, kind, key, g.label, g.detail, g.first_ms, g.last_ms, g.sample);
        if (!r) return store_fail(r.error());
    }
    for (const auto& [id, h] : hours) {
        const auto& [site, kind, key, hour] = id;
        LatencySketch sketch;
        {
            auto read = conn.cached("SELECT sketch FROM group_hours WHERE site = ?1 AND kind = ?2 AND key = ?3 AND hour_ms = ?4");
            if (!read) return store_fail(read.error());
            if (auto b = (*read)->bind_all(site, kind, key, hour); !b) return store_fail(b.error());
            auto row = (*read)->step();
            if (!row) return store_fail(row.error());
            if (*row) sketch = sketch_column(**read, 0);
        }
        for (double v : h.values) sketch_add(sketch, v);
        const std::string encoded = encode_sketch(sketch);
        auto r = conn.execute(
            "INSERT INTO group_hours (site, kind, key, hour_ms, count, failed, total_ms, max_ms, extra, sketch, s2xx, "
            "s3xx, s4xx, s5xx, db_ms, http_ms, cache_ms) VALUES (?1, ?2, ?3, ?4, ?9, ?5, ?6, ?17, ?7, ?8, ?10, ?11, "
            "?12, ?13, ?14, ?15, ?16) ON CONFLICT (site, kind, key, hour_ms) DO UPDATE SET count = count + "
            "excluded.count, failed = failed + excluded.failed, total_ms = total_ms + excluded.total_ms, max_ms = "
            "max(max_ms, excluded.max_ms), extra = extra + excluded.extra, sketch = excluded.sketch, s2xx = s2xx + "
            "excluded.s2xx, s3xx = s3xx + excluded.s3xx, s4xx = s4xx + excluded.s4xx, s5xx = s5xx + excluded.s5xx, "
            "db_ms = db_ms + excluded.db_ms, http_ms = http_ms + excluded.http_ms, cache_ms = cache_ms + "
            "excluded.cache_ms",
            site, kind, key, hour, h.failed, h.total_ms, h.extra, std::vector<std::uint8_t>(encoded.begin(), encoded.end()),
            h.count, h.statuses[0], h.statuses[1], h.statuses[2], h.statuses[3], h.db_ms, h.http_ms, h.cache_ms,
            h.max_ms);
        if (!r) return store_fail(r.error());
    }
    return {};
}

template <class... A>
StoreStatus insert_or_replace(BatchWrites& writes, RowWrite insert, RowWrite replace, bool first_save,
                              const A&... args) {
    auto r = first_save ? writes.run(insert, args...) : store::sqlite::SqlResult<std::int64_t>(0);
    if (r && *r == 0) r = writes.run(replace, args...);
    if (!r) return store_fail(r.error());
    return {};
}

// `first_save`: a request's trace saved for the first time, whose executions have no rows yet.
StoreStatus save_trace(BatchWrites& writes, const fs::path& blobs, const TraceDetail& t, bool first_save) {
    const auto c = trace_counters(t);
    const auto* main = main_execution(t);
    const auto bytes =
        static_cast<std::int64_t>(t.path.size() + 400 + (t.request_body.text ? t.request_body.text->size() : 0) +
                                  (t.response_body.text ? t.response_body.text->size() : 0));
    const std::string findings = findings_text(t.findings);
    const std::string fields = json_text(t.fields);
    if (auto s = insert_or_replace(
            writes, RowWrite::trace_insert, RowWrite::trace_replace, first_save, t.id, t.site, t.started_ms, t.duration_ms, t.upstream_offset_ms, t.upstream_ms,
            t.method, t.path, t.route, static_cast<std::int64_t>(t.status), t.kind, t.shared, t.client_ip, t.framework,
            t.page_id, c.queries, c.query_ms, c.n_plus_one, c.duplicates, c.exceptions, c.log_errors, c.outgoing,
            c.outgoing_ms, c.jobs_queued, c.cache_hits, c.cache_misses, c.mail, c.js_errors,
            main ? main->memory_kb : std::nullopt, exception_group_of(t), findings, fields, bytes);
        !s)
        return s;
    if (t.kind != "asset") {
        auto request = store_body(blobs, t.request_body);
        if (!request) return store_fail(std::move(request.error()));
        auto response = store_body(blobs, t.response_body);
        if (!response) return store_fail(std::move(response.error()));
        const std::string request_headers = headers_text(t.request_headers);
        const std::string response_headers = headers_text(t.response_headers);
        if (auto s = insert_or_replace(writes, RowWrite::http_insert, RowWrite::http_replace, first_save, t.id,
                                       request_headers, response_headers, request->text, request->blob,
                                       t.request_body.size, t.request_body.truncated, response->text, response->blob,
                                       t.response_body.size, t.response_body.truncated);
            !s)
            return s;
    }
    // A page's vitals are kept with its page view.
    for (const auto& e : t.executions) {
        const auto& vitals = e.source == ExecutionSource::browser ? t.vitals : std::nullopt;
        if (auto s = save_execution(writes, e, vitals, t.id, first_save, true); !s) return s;
    }
    return {};
}

ExecutionSource source_of(std::string_view text) {
    for (auto s : {ExecutionSource::request, ExecutionSource::job, ExecutionSource::command, ExecutionSource::schedule,
                   ExecutionSource::otel, ExecutionSource::browser}) {
        if (source_text(s) == text) return s;
    }
    return ExecutionSource::request;
}

std::set<std::string> named_blobs(Connection& conn) {
    std::set<std::string> names;
    auto stmt = conn.prepare(
        "SELECT request_blob FROM trace_http WHERE request_blob IS NOT NULL UNION SELECT response_blob FROM "
        "trace_http WHERE response_blob IS NOT NULL");
    if (!stmt) return names;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        if (auto name = stmt->get<std::string>(0)) names.insert(*name);
    }
    return names;
}

// Body files no row names; none when the names couldn't be read, so nothing named is lost.
void remove_unnamed_blobs(Connection& conn, const fs::path& blobs, store::sqlite::Transaction* after) {
    std::error_code ec;
    // Most histories hold no body files: their names then cost no scan of every exchange.
    if (fs::directory_iterator(blobs, ec) == fs::directory_iterator() || ec) return;
    const auto names = named_blobs(conn);
    for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (names.contains(name)) continue;
        if (after) after->remove_after_commit(it->path());
        else fs::remove(it->path(), ec), ec.clear();
    }
}

// What a pruning step freed goes back to the file system a few MiB at a time, so the file shrinks
// with its history and one step never rewrites it whole.
StoreStatus give_back_free_pages(Connection& conn) { return check(conn.execute_batch("PRAGMA incremental_vacuum(2048);")); }

// Free pages past `keep_bytes` of them, at most as many as a pruning step gives back.
StoreStatus give_back_pages_past(Connection& conn, std::uint64_t keep_bytes) {
    auto free = conn.query_value<std::int64_t>(
        "SELECT freelist_count * page_size FROM pragma_freelist_count(), pragma_page_size()");
    if (!free) return store_fail(free.error());
    auto page = conn.query_value<std::int64_t>("SELECT page_size FROM pragma_page_size()");
    if (!page) return store_fail(page.error());
    if (*free <= 0 || static_cast<std::uint64_t>(*free) <= keep_bytes || *page <= 0) return {};
    const auto pages = std::min<std::int64_t>(2048, (*free - static_cast<std::int64_t>(keep_bytes)) / *page);
    if (pages <= 0) return {};
    return check(conn.execute_batch(fmt::format("PRAGMA incremental_vacuum({});", pages)));
}

} // namespace

std::string_view source_text(ExecutionSource source) {
    switch (source) {
    case ExecutionSource::request: return "request";
    case ExecutionSource::job: return "job";
    case ExecutionSource::command: return "command";
    case ExecutionSource::schedule: return "schedule";
    case ExecutionSource::otel: return "otel";
    case ExecutionSource::browser: return "browser";
    }
    return "request";
}

StoreResult<store::MonitorOpened> open_monitor_db(const fs::path& data_dir) {
    const fs::path dir = data_dir / "db";
    const fs::path db = dir / "monitor.db";
    const fs::path blobs = dir / "monitor-blobs";
    if (auto made = store::restrict_to_current_user(dir); !made) return store_fail(std::move(made.error()));
    if (auto made = store::restrict_to_current_user(blobs); !made) return store_fail(std::move(made.error()));
    std::vector<std::string> notes;
    auto conn = store::apply_pragmas(db);
    if (!conn && conn.error().kind == StoreError::Kind::corrupt) {
        const auto why = conn.error().text();
        const fs::path aside = platform::set_aside_path(db, "corrupt");
        if (auto moved = platform::rename_retrying(db, aside); !moved)
            return store_fail(StoreError::io(db, std::make_error_code(std::errc::io_error)));
        const auto sources = store::side_file_paths(db);
        const auto targets = store::side_file_paths(aside);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            std::error_code ec;
            if (!fs::exists(sources[i], ec)) continue;
            if (auto moved = platform::rename_retrying(sources[i], targets[i]); !moved)
                return store_fail(StoreError::io(sources[i], std::make_error_code(std::errc::io_error)));
        }
        log::error(target, "the Monitor's history was damaged and moved aside",
                   {{"moved", aside.string()}, {"why", why}});
        notes.push_back(fmt::format("The Monitor's history was damaged, so it was moved to {} and a new one started.",
                                    aside.string()));
        conn = store::apply_pragmas(db);
    }
    if (!conn) return store_fail(std::move(conn.error()));
    // Every CHECK here holds a closed set the writer fills from its own enums, and each one's IN
    // list built a table of its texts for every saved row.
    if (auto s = conn->execute_batch("PRAGMA ignore_check_constraints = ON"); !s) return store_fail(s.error());
    auto version = store::read_pragma_value<std::int64_t>(*conn, "PRAGMA user_version");
    if (!version) return store_fail(std::move(version.error()));
    if (*version > 1) return store_fail(StoreError::newer());
    if (*version == 0) {
        auto migrate = [&]() -> store::sqlite::SqlStatus {
            auto tx = store::sqlite::Transaction::begin(*conn);
            if (!tx) return store::sqlite::sql_fail(tx.error());
            if (auto s = conn->execute_batch(history_schema()); !s) return s;
            if (auto s = conn->execute_batch("PRAGMA user_version = 1"); !s) return s;
            return tx->commit();
        };
        if (auto s = migrate(); !s) return store_fail(StoreError::migration(s.error().text()));
    }
    auto stale = conn->query_value<std::int64_t>(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('executions_by_name', "
        "'events_by_fingerprint', 'traces_by_time', 'executions_background', 'traces_by_trace_id', 'traces_by_page', "
        "'executions_by_origin')");
    if (!stale) return store_fail(stale.error());
    auto present = conn->query_value<std::int64_t>(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('traces_by_site_id', "
        "'traces_n_plus_one', 'executions_background_runs', 'traces_by_time_duration')");
    if (!present) return store_fail(present.error());
    if (*stale > 0 || *present < 4) {
        auto change = [&]() -> store::sqlite::SqlStatus {
            auto tx = store::sqlite::Transaction::begin(*conn);
            if (!tx) return store::sqlite::sql_fail(tx.error());
            if (auto s = conn->execute_batch(history_index_changes()); !s) return s;
            return tx->commit();
        };
        if (auto s = change(); !s) return store_fail(StoreError::migration(s.error().text()));
    }
    remove_unnamed_blobs(*conn, blobs, nullptr);
    auto handle = store::start_store_thread(std::move(*conn), dir, "monitor db");
    return store::MonitorOpened{std::move(handle), std::move(notes)};
}

namespace {

// The batch's rows, inside the caller's transaction.
StoreStatus write_batch_rows(Connection& conn, const fs::path& db_dir, const std::vector<HistoryItem>& items) {
    const fs::path blobs = db_dir / "monitor-blobs";
    std::vector<GroupUpdate> hits;
    BatchWrites writes(conn);
    for (const auto& item : items) {
        if (item.trace) {
            if (auto s = save_trace(writes, blobs, *item.trace, item.count_groups); !s) return s;
            if (item.count_groups) {
                auto more = trace_groups(*item.trace);
                std::move(more.begin(), more.end(), std::back_inserter(hits));
            }
        } else if (item.execution) {
            const auto& e = item.execution->detail;
            if (auto s = save_execution(writes, e, item.execution->vitals, e.trace, false, false); !s) return s;
            if (item.count_groups) {
                auto more = execution_groups(e, item.execution->vitals);
                std::move(more.begin(), more.end(), std::back_inserter(hits));
            }
        }
        hits.insert(hits.end(), item.groups.begin(), item.groups.end());
    }
    return record_group_hits(conn, hits);
}

// Drops the oldest traces with their executions (then the oldest executions) inside the caller's
// transaction until the history fits seven eighths of `max_bytes`; answers the rows dropped.
StoreResult<std::uint64_t> drop_past_cap(Connection& conn, const fs::path& db_dir, std::uint64_t max_bytes,
                                         store::sqlite::Transaction& tx) {
    std::uint64_t dropped = 0;
    auto used = history_bytes(conn);
    if (!used) return store_fail(std::move(used.error()));
    // Freed pages are used again by the next rows: an eighth kept free takes the next batch
    // without the file growing past the cap.
    const std::uint64_t keep = max_bytes - max_bytes / 8;
    if (*used <= keep) return dropped;
    for (int step = 0; step < cap_steps && *used > keep; ++step) {
        // A request's executions go with its trace: left behind, they and their events kept the
        // file growing past its cap.
        auto runs = conn.execute(
            "DELETE FROM executions WHERE trace IN (SELECT id FROM traces ORDER BY started_ms LIMIT ?1)", cap_step);
        if (!runs) return store_fail(runs.error());
        auto traces = conn.execute("DELETE FROM traces WHERE id IN (SELECT id FROM traces ORDER BY started_ms LIMIT ?1)",
                                   cap_step);
        if (!traces) return store_fail(traces.error());
        std::int64_t step_rows = *runs + *traces;
        if (*traces == 0) {
            auto lone = conn.execute(
                "DELETE FROM executions WHERE id IN (SELECT id FROM executions ORDER BY started_ms LIMIT ?1)", cap_step);
            if (!lone) return store_fail(lone.error());
            step_rows += *lone;
        }
        if (step_rows == 0) break;
        dropped += static_cast<std::uint64_t>(step_rows);
        used = history_bytes(conn);
        if (!used) return store_fail(std::move(used.error()));
    }
    remove_unnamed_blobs(conn, db_dir / "monitor-blobs", &tx);
    return dropped;
}

// Only what the next batches can't reuse goes back: giving back every page a drop freed moved
// the newest rows' pages into the holes and grew the file again for the next batch, which
// doubled a saved trace's cost at the cap.
StoreStatus give_back_past_cap(Connection& conn, std::uint64_t max_bytes, std::uint64_t dropped) {
    if (dropped == 0) return {};
    return give_back_pages_past(conn, max_bytes / 8);
}

} // namespace

StoreStatus save_history_batch(Connection& conn, const fs::path& db_dir, const std::vector<HistoryItem>& items) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(tx.error());
    if (auto s = write_batch_rows(conn, db_dir, items); !s) return s;
    if (auto c = tx->commit(); !c) return store_fail(c.error());
    return {};
}

StoreResult<std::uint64_t> save_history_batch_within_cap(Connection& conn, const fs::path& db_dir,
                                                         const std::vector<HistoryItem>& items, std::uint64_t max_bytes) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(tx.error());
    if (auto s = write_batch_rows(conn, db_dir, items); !s) return store_fail(std::move(s.error()));
    auto dropped = drop_past_cap(conn, db_dir, max_bytes, *tx);
    if (!dropped) return dropped;
    if (auto c = tx->commit(); !c) return store_fail(c.error());
    if (auto s = give_back_past_cap(conn, max_bytes, *dropped); !s) return store_fail(std::move(s.error()));
    return dropped;
}

StoreResult<api::TraceSummary> read_trace_summary_row(const store::sqlite::Statement& stmt) {
    api::TraceSummary t;
    auto get = [&](auto& into, int column) -> bool {
        auto v = stmt.get<std::remove_reference_t<decltype(into)>>(column);
        if (!v) return false;
        into = std::move(*v);
        return true;
    };
    std::int64_t shared = 0;
    if (!(get(t.id, 0) && get(t.site, 1) && get(t.started_ms, 2) && get(t.duration_ms, 3) && get(t.method, 4) &&
          get(t.path, 5) && get(t.route, 6) && get(t.status, 7) && get(t.kind, 8) && get(shared, 9) &&
          get(t.queries, 10) && get(t.query_ms, 11) && get(t.n_plus_one, 12) && get(t.exceptions, 13) &&
          get(t.exception_group, 14) && get(t.page_id, 15)))
        return store_fail(store::sqlite::SqliteError::own(store::sqlite::SqliteError::Fault::column_type,
                                                          "a trace row didn't read"));
    t.shared = shared != 0;
    return t;
}

StoreResult<std::vector<api::TraceSummary>> list_traces(Connection& conn, const TraceFilter& f) {
    std::string sql =
        "SELECT id, site, started_ms, duration_ms, method, path, route, status, kind, shared, queries, query_ms, "
        "n_plus_one, exceptions, exception_group, page_id FROM traces WHERE 1 = 1";
    int n = 0;
    auto cond = [&](bool present, std::string_view text) {
        if (present) sql += fmt::format(" AND {} ?{}", text, ++n);
    };
    cond(f.site.has_value(), "site =");
    cond(f.from_ms.has_value(), "started_ms >=");
    cond(f.to_ms.has_value(), "started_ms <");
    cond(f.route.has_value(), "route =");
    cond(f.status_at_least.has_value(), "status >=");
    cond(f.shared.has_value(), "shared =");
    cond(f.slower_than_ms.has_value(), "duration_ms >");
    cond(f.kind.has_value(), "kind =");
    cond(f.before.has_value(), "id <");
    sql += fmt::format(" ORDER BY id DESC LIMIT {}", std::clamp<std::uint64_t>(f.limit, 1, 1000));
    auto stmt = conn.prepare(sql);
    if (!stmt) return store_fail(stmt.error());
    int i = 0;
    auto bind = [&](const auto& v) -> store::sqlite::SqlStatus {
        if (!v) return {};
        return stmt->bind(++i, *v);
    };
    for (auto s : {bind(f.site), bind(f.from_ms), bind(f.to_ms), bind(f.route), bind(f.status_at_least),
                   bind(f.shared), bind(f.slower_than_ms), bind(f.kind), bind(f.before)}) {
        if (!s) return store_fail(s.error());
    }
    std::vector<api::TraceSummary> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return store_fail(row.error());
        if (!*row) break;
        auto t = read_trace_summary_row(*stmt);
        if (!t) return store_fail(std::move(t.error()));
        out.push_back(std::move(*t));
    }
    return out;
}

StoreResult<std::optional<ExecutionDetail>> read_execution(Connection& conn, const std::string& id) {
    auto stmt = conn.cached(
        "SELECT id, trace, origin_request, site, source, name, started_ms, duration_ms, status, framework, stages, "
        "memory_kb, fields FROM executions WHERE id = ?1");
    if (!stmt) return store_fail(stmt.error());
    if (auto b = (*stmt)->bind_all(id); !b) return store_fail(b.error());
    auto row = (*stmt)->step();
    if (!row) return store_fail(row.error());
    if (!*row) return std::optional<ExecutionDetail>{};
    auto& s = **stmt;
    ExecutionDetail e;
    bool ok = true;
    auto get = [&](auto& into, int column) {
        auto v = s.get<std::remove_reference_t<decltype(into)>>(column);
        if (!v) ok = false;
        else into = std::move(*v);
    };
    std::string source;
    std::optional<std::string> stages, fields;
    get(e.id, 0);
    get(e.trace, 1);
    get(e.origin_request, 2);
    get(e.site, 3);
    get(source, 4);
    get(e.name, 5);
    get(e.started_ms, 6);
    get(e.duration_ms, 7);
    get(e.status, 8);
    get(e.framework, 9);
    get(stages, 10);
    get(e.memory_kb, 11);
    get(fields, 12);
    if (!ok) return store_fail(store::sqlite::SqliteError::own(store::sqlite::SqliteError::Fault::column_type,
                                                               "an execution row didn't read"));
    e.source = source_of(source);
    e.stages = read_map(stages);
    e.fields = read_map(fields);
    auto events = conn.cached(
        "SELECT kind, offset_us, duration_us, stage, fingerprint, name, file, line, status, attrs FROM events WHERE "
        "execution = ?1 ORDER BY seq");
    if (!events) return store_fail(events.error());
    if (auto b = (*events)->bind_all(id); !b) return store_fail(b.error());
    auto& ev = **events;
    while (true) {
        auto next = ev.step();
        if (!next) return store_fail(next.error());
        if (!*next) break;
        ExecutionEvent out;
        std::optional<std::string> attrs;
        auto take = [&](auto& into, int column) {
            auto v = ev.get<std::remove_reference_t<decltype(into)>>(column);
            if (!v) ok = false;
            else into = std::move(*v);
        };
        take(out.kind, 0);
        take(out.offset_us, 1);
        take(out.duration_us, 2);
        take(out.stage, 3);
        take(out.fingerprint, 4);
        take(out.name, 5);
        take(out.file, 6);
        take(out.line, 7);
        take(out.status, 8);
        take(attrs, 9);
        if (!ok) return store_fail(store::sqlite::SqliteError::own(store::sqlite::SqliteError::Fault::column_type,
                                                                   "an event row didn't read"));
        out.attrs = read_map<AttrMap>(attrs);
        e.events.push_back(std::move(out));
    }
    return std::optional<ExecutionDetail>(std::move(e));
}

StoreResult<std::optional<TraceDetail>> load_trace(Connection& conn, const fs::path& db_dir, std::uint64_t id) {
    auto stmt = conn.cached(
        "SELECT t.site, t.started_ms, t.duration_ms, t.upstream_offset_ms, t.upstream_ms, t.method, t.path, t.route, "
        "t.status, t.kind, t.shared, t.client_ip, t.framework, t.page_id, t.findings, t.fields, h.request_headers, "
        "h.response_headers, h.request_body, h.request_blob, h.request_size, h.request_truncated, h.response_body, "
        "h.response_blob, h.response_size, h.response_truncated FROM traces t LEFT JOIN trace_http h ON h.trace = t.id "
        "WHERE t.id = ?1");
    if (!stmt) return store_fail(stmt.error());
    if (auto b = (*stmt)->bind_all(id); !b) return store_fail(b.error());
    auto row = (*stmt)->step();
    if (!row) return store_fail(row.error());
    if (!*row) return std::optional<TraceDetail>{};
    auto& s = **stmt;
    TraceDetail t;
    t.id = id;
    bool ok = true;
    auto get = [&](auto& into, int column) {
        auto v = s.get<std::remove_reference_t<decltype(into)>>(column);
        if (!v) ok = false;
        else into = std::move(*v);
    };
    std::int64_t shared = 0, status = 0;
    std::optional<std::string> findings, fields, request_headers, response_headers, request_blob, response_blob;
    std::optional<std::string> request_body, response_body;
    std::optional<std::int64_t> request_size, request_truncated, response_size, response_truncated;
    get(t.site, 0);
    get(t.started_ms, 1);
    get(t.duration_ms, 2);
    get(t.upstream_offset_ms, 3);
    get(t.upstream_ms, 4);
    get(t.method, 5);
    get(t.path, 6);
    get(t.route, 7);
    get(status, 8);
    get(t.kind, 9);
    get(shared, 10);
    std::optional<std::string> client_ip;
    get(client_ip, 11);
    get(t.framework, 12);
    get(t.page_id, 13);
    get(findings, 14);
    get(fields, 15);
    get(request_headers, 16);
    get(response_headers, 17);
    get(request_body, 18);
    get(request_blob, 19);
    get(request_size, 20);
    get(request_truncated, 21);
    get(response_body, 22);
    get(response_blob, 23);
    get(response_size, 24);
    get(response_truncated, 25);
    if (!ok) return store_fail(store::sqlite::SqliteError::own(store::sqlite::SqliteError::Fault::column_type,
                                                               "a trace row didn't read"));
    t.status = static_cast<std::uint16_t>(status);
    t.shared = shared != 0;
    t.client_ip = client_ip.value_or("");
    t.fields = read_map(fields);
    if (findings) {
        if (auto read = codec::decode_json<std::vector<Finding>>(*findings)) t.findings = std::move(*read);
    }
    auto read_headers = [](const std::optional<std::string>& text) {
        HeaderPairs out;
        if (!text) return out;
        auto value = codec::parse_json(*text).value_or(nullptr);
        if (!value.is_array()) return out;
        for (const auto& pair : value) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
        return out;
    };
    t.request_headers = read_headers(request_headers);
    t.response_headers = read_headers(response_headers);
    auto from_blob = [&](KeptBody& body, std::optional<std::string>& text, const std::optional<std::string>& blob) {
        if (text) body.text = std::make_shared<const std::string>(std::move(*text));
        if (!blob || blob->size() != 64 || blob->find_first_not_of("0123456789abcdef") != std::string::npos) return;
        std::error_code ec;
        const auto file = db_dir / "monitor-blobs" / *blob;
        if (fs::file_size(file, ec) > 16 * 1024 * 1024 || ec) return;
        std::ifstream in(file, std::ios::binary);
        body.text = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    from_blob(t.request_body, request_body, request_blob);
    from_blob(t.response_body, response_body, response_blob);
    t.request_body.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, request_size.value_or(0)));
    t.request_body.truncated = request_truncated.value_or(0) != 0;
    t.response_body.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, response_size.value_or(0)));
    t.response_body.truncated = response_truncated.value_or(0) != 0;

    auto runs = conn.cached("SELECT id FROM executions WHERE trace = ?1 ORDER BY started_ms, id");
    if (!runs) return store_fail(runs.error());
    if (auto b = (*runs)->bind_all(id); !b) return store_fail(b.error());
    auto executions = read_listed_executions(conn, **runs);
    if (!executions) return store_fail(std::move(executions.error()));
    t.executions = std::move(*executions);
    auto vitals = conn.cached(
        "SELECT vitals FROM executions WHERE trace = ?1 AND source = 'browser' AND vitals IS NOT NULL LIMIT 1");
    if (!vitals) return store_fail(vitals.error());
    if (auto b = (*vitals)->bind_all(id); !b) return store_fail(b.error());
    auto page = (*vitals)->step();
    if (!page) return store_fail(page.error());
    if (*page) {
        auto text = (*vitals)->get<std::string>(0);
        if (!text) return store_fail(text.error());
        if (auto read = codec::decode_json<Vitals>(*text)) t.vitals = std::move(*read);
    }
    return std::optional<TraceDetail>(std::move(t));
}

StoreResult<std::vector<ExecutionDetail>> read_listed_executions(Connection& conn, store::sqlite::Statement& ids) {
    std::vector<std::string> listed;
    while (true) {
        auto row = ids.step();
        if (!row) return store_fail(row.error());
        if (!*row) break;
        auto id = ids.get<std::string>(0);
        if (!id) return store_fail(id.error());
        listed.push_back(std::move(*id));
    }
    std::vector<ExecutionDetail> out;
    for (const auto& id : listed) {
        auto e = read_execution(conn, id);
        if (!e) return store_fail(std::move(e.error()));
        if (*e) out.push_back(std::move(**e));
    }
    return out;
}

StoreResult<std::vector<ExecutionDetail>> list_executions(Connection& conn, ExecutionSource source,
                                                          const std::optional<std::string>& site, std::uint64_t limit) {
    auto stmt = conn.cached(
        "SELECT id FROM executions WHERE source = ?1 AND (?2 IS NULL OR site = ?2) ORDER BY started_ms DESC "
        "LIMIT ?3");
    if (!stmt) return store_fail(stmt.error());
    if (auto b = (*stmt)->bind_all(std::string(source_text(source)), site, std::clamp<std::uint64_t>(limit, 1, 1000)); !b)
        return store_fail(b.error());
    return read_listed_executions(conn, **stmt);
}

namespace {

// What SQLite can rule out before a row comes back: a field the filter needs must be named in the
// row's text, and a request's status and any row's time and duration are columns of their own. Both only narrow: every
// row left is judged on its fields again.
struct CanonicalNarrowing {
    std::string traces;
    std::string runs;
    std::vector<std::pair<int, nlohmann::json>> values;  // parameter, value
    // The requests' status terms, which their own index can answer.
    std::string status;
    std::vector<nlohmann::json> status_values;
};

std::optional<std::string_view> sql_comparison(Comparison comparison) {
    switch (comparison) {
    case Comparison::eq: return "=";
    case Comparison::gt: return ">";
    case Comparison::ge: return ">=";
    case Comparison::lt: return "<";
    case Comparison::le: return "<=";
    // A row without the field holds for !=, and ~ compares decimal texts.
    case Comparison::ne:
    case Comparison::contains: return std::nullopt;
    }
    return std::nullopt;
}

CanonicalNarrowing narrowing(const std::vector<CanonicalCondition>& conditions, bool plain_names, int first) {
    CanonicalNarrowing out;
    int next = first;
    for (const auto& c : conditions) {
        if (c.field == "*") continue;
        const auto op = sql_comparison(c.comparison);
        if (plain_names && c.comparison != Comparison::ne) {
            // The writer names a field as `"name":`, with nothing to escape in a plain name.
            out.values.emplace_back(next, fmt::format("\"{}\":", c.field));
            const auto test = fmt::format(" AND instr(fields, ?{}) > 0", next++);
            out.traces += test;
            out.runs += test;
        }
        // A text value compares as text, or as a number when it reads as one: left to the judging.
        if (!op || !c.value.is_number()) continue;
        if (c.field == "duration_ms") {
            // The line keeps the duration to a tenth of a millisecond; the column, whole.
            const double v = c.value.get<double>();
            const auto test = c.comparison == Comparison::eq
                                  ? fmt::format(" AND duration_ms BETWEEN ?{} - 0.051 AND ?{} + 0.051", next, next)
                                  : fmt::format(" AND duration_ms {} ?{} {} 0.051", *op, next,
                                                c.comparison == Comparison::gt || c.comparison == Comparison::ge ? '-' : '+');
            out.values.emplace_back(next++, v);
            out.traces += test;
            out.runs += test;
            continue;
        }
        const std::string_view column = c.field == "http.status" ? "status" : c.field == "at" ? "started_ms" : "";
        if (column.empty()) continue;
        out.values.emplace_back(next, c.value);
        out.traces += fmt::format(" AND {} {} ?{}", column, *op, next);
        if (c.field == "at") out.runs += fmt::format(" AND started_ms {} ?{}", *op, next);
        if (c.field == "http.status") {
            out.status += fmt::format(" AND status {} ?{}", *op, out.status_values.size() + 1);
            out.status_values.push_back(c.value);
        }
        ++next;
    }
    return out;
}

store::sqlite::SqlStatus bind_json(store::sqlite::Statement& stmt, int at, const nlohmann::json& value) {
    if (value.is_string()) return stmt.bind(at, value.get<std::string>());
    if (value.is_number_float()) return stmt.bind(at, value.get<double>());
    return stmt.bind(at, value.get<std::int64_t>());
}

// Few enough requests with the status asked for that sorting them by time costs less than
// walking every request newest first to find them (an error among thousands of pages).
constexpr std::int64_t few_by_status = 4000;

StoreResult<bool> few_with_status(Connection& conn, const CanonicalNarrowing& narrow) {
    if (narrow.status.empty()) return false;
    auto stmt = conn.cached(fmt::format("SELECT count(*) FROM (SELECT 1 FROM traces WHERE 1{} LIMIT {})", narrow.status,
                                        few_by_status + 1));
    if (!stmt) return store_fail(stmt.error());
    for (std::size_t i = 0; i < narrow.status_values.size(); ++i) {
        if (auto b = bind_json(**stmt, static_cast<int>(i + 1), narrow.status_values[i]); !b) return store_fail(b.error());
    }
    auto row = (*stmt)->step();
    if (!row) return store_fail(row.error());
    return *row && (*stmt)->get<std::int64_t>(0).value_or(few_by_status + 1) <= few_by_status;
}

} // namespace

StoreResult<std::vector<JsonMap>> scan_canonical_lines(Connection& conn, const std::optional<std::string>& site,
                                                       std::optional<std::int64_t> before_ms, std::size_t limit,
                                                       const std::vector<CanonicalCondition>& conditions) {
    const auto looked_at = canonical_filter_fields(conditions);
    // The requests and the background runs, each read newest first along its own index and
    // merged: one ordered union would sort every row of the history before the first came out.
    std::string picked;
    const std::size_t picks = looked_at ? looked_at->size() : 0;
    for (std::size_t i = 0; i < picks; ++i)
        picked += fmt::format(", CASE WHEN json_valid(fields) THEN fields -> ?{} END", i + 3);
    // Names of the filter language's own letters only; any other is left to the judging.
    const bool plain_names = std::ranges::all_of(conditions, [](const CanonicalCondition& c) {
        return c.field == "*" || c.field.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
                                     std::string::npos;
    });
    const auto narrow = narrowing(conditions, plain_names, static_cast<int>(picks) + 3);
    auto few = few_with_status(conn, narrow);
    if (!few) return store_fail(std::move(few.error()));
    const std::string where = site ? "site = ?1" : "?1 IS NULL";
    const std::string sources[] = {
        fmt::format("SELECT fields, started_ms{} FROM traces{} WHERE {} AND (?2 IS NULL OR started_ms < ?2){} "
                    "ORDER BY started_ms DESC",
                    picked, *few ? " INDEXED BY traces_by_status" : "", where, narrow.traces),
        fmt::format("SELECT fields, started_ms{} FROM executions WHERE (source = 'job' OR source = 'command' OR "
                    "source = 'schedule') AND {} "
                    "AND (?2 IS NULL OR started_ms < ?2){} ORDER BY started_ms DESC",
                    picked, where, narrow.runs),
    };
    struct Scan {
        store::sqlite::CachedStatement stmt;
        bool row = false;
        std::int64_t started = 0;
    };
    std::vector<Scan> scans;
    for (const auto& sql : sources) {
        auto stmt = conn.cached(sql);
        if (!stmt) return store_fail(stmt.error());
        if (auto b = (*stmt)->bind(1, site); !b) return store_fail(b.error());
        if (auto b = (*stmt)->bind(2, before_ms); !b) return store_fail(b.error());
        for (std::size_t i = 0; i < picks; ++i) {
            if (auto b = (*stmt)->bind(static_cast<int>(i + 3), "$.\"" + (*looked_at)[i] + "\""); !b)
                return store_fail(b.error());
        }
        for (const auto& [at, value] : narrow.values) {
            // A parameter the statement doesn't name (a column only requests have) is left unbound.
            if (at > sqlite3_bind_parameter_count((*stmt)->raw())) continue;
            if (auto b = bind_json(**stmt, at, value); !b) return store_fail(b.error());
        }
        scans.push_back({std::move(*stmt)});
    }
    auto advance = [](Scan& scan) -> store::sqlite::SqlStatus {
        auto row = scan.stmt->step();
        if (!row) return store::sqlite::sql_fail(row.error());
        scan.row = *row;
        if (scan.row) scan.started = scan.stmt->get<std::int64_t>(1).value_or(0);
        return {};
    };
    for (auto& scan : scans) {
        if (auto s = advance(scan); !s) return store_fail(s.error());
    }
    std::vector<JsonMap> out;
    for (std::size_t scanned = 0; out.size() < limit && scanned < canonical_scan_cap; ++scanned) {
        Scan* next = nullptr;
        for (auto& scan : scans) {
            if (scan.row && (!next || scan.started > next->started)) next = &scan;
        }
        if (!next) break;
        auto& stmt = *next->stmt;
        bool wanted = true;
        if (looked_at) {
            JsonMap fields;
            for (std::size_t i = 0; i < picks; ++i) {
                auto value = stmt.get<std::optional<std::string>>(static_cast<int>(i + 2));
                if (!value || !*value) continue;
                auto parsed = codec::parse_json(**value).value_or(nlohmann::json::value_t::discarded);
                if (!parsed.is_discarded()) fields.emplace((*looked_at)[i], std::move(parsed));
            }
            wanted = filter_canonical_line(fields, conditions);
        }
        if (wanted) {
            auto text = stmt.get<std::optional<std::string>>(0);
            JsonMap line = text ? read_map(*text) : JsonMap{};
            if (looked_at || filter_canonical_line(line, conditions)) out.push_back(std::move(line));
        }
        if (auto s = advance(*next); !s) return store_fail(s.error());
    }
    return out;
}

StoreStatus clear_monitor_history(Connection& conn, const fs::path& db_dir, const std::optional<std::string>& site) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(tx.error());
    for (std::string_view table : {"executions", "traces", "groups", "group_hours"}) {
        auto r = conn.execute(fmt::format("DELETE FROM {} WHERE ?1 IS NULL OR site = ?1", table), site);
        if (!r) return store_fail(r.error());
    }
    remove_unnamed_blobs(conn, db_dir / "monitor-blobs", &*tx);
    if (auto c = tx->commit(); !c) return store_fail(c.error());
    return check(conn.execute_batch("PRAGMA incremental_vacuum;"));
}

StoreResult<std::uint64_t> history_bytes(Connection& conn) {
    auto at_least_zero = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); };
    auto pages = conn.query_value<std::int64_t>(
        "SELECT (page_count - freelist_count) * page_size FROM pragma_page_count(), pragma_freelist_count(), "
        "pragma_page_size()");
    if (!pages) return store_fail(pages.error());
    // The condition is the partial index's own, so only the exchanges with body files are read.
    auto files = conn.query_value<std::int64_t>(
        "SELECT coalesce(sum(CASE WHEN request_blob IS NOT NULL THEN request_size ELSE 0 END + CASE WHEN "
        "response_blob IS NOT NULL THEN response_size ELSE 0 END), 0) FROM trace_http WHERE request_blob IS NOT "
        "NULL OR response_blob IS NOT NULL");
    if (!files) return store_fail(files.error());
    return at_least_zero(*pages) + at_least_zero(*files);
}

StoreResult<std::uint64_t> enforce_history_cap(Connection& conn, const fs::path& db_dir, std::uint64_t max_bytes) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(tx.error());
    auto dropped = drop_past_cap(conn, db_dir, max_bytes, *tx);
    if (!dropped) return dropped;
    if (auto c = tx->commit(); !c) return store_fail(c.error());
    if (auto s = give_back_past_cap(conn, max_bytes, *dropped); !s) return store_fail(std::move(s.error()));
    return dropped;
}

StoreResult<HistoryUsage> history_usage(Connection& conn) {
    HistoryUsage u;
    auto at_least_zero = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); };
    auto bytes = history_bytes(conn);
    if (!bytes) return store_fail(std::move(bytes.error()));
    u.bytes = *bytes;
    auto shared = conn.query_value<std::int64_t>("SELECT coalesce(sum(bytes), 0) FROM traces WHERE shared = 1");
    if (!shared) return store_fail(shared.error());
    u.shared_bytes = at_least_zero(*shared);
    auto oldest = conn.query_value<std::optional<std::int64_t>>("SELECT min(started_ms) FROM traces");
    if (!oldest) return store_fail(oldest.error());
    u.oldest_ms = *oldest;
    auto traces = conn.query_value<std::int64_t>("SELECT count(*) FROM traces");
    if (!traces) return store_fail(traces.error());
    auto executions = conn.query_value<std::int64_t>("SELECT count(*) FROM executions WHERE source != 'request'");
    if (!executions) return store_fail(executions.error());
    u.traces = at_least_zero(*traces);
    u.executions = at_least_zero(*executions);
    return u;
}

StoreResult<std::uint64_t> prune_monitor_history(Connection& conn, const fs::path& db_dir, std::int64_t now,
                                                 std::uint32_t keep_days, std::uint64_t max_bytes) {
    const std::int64_t cutoff = now - static_cast<std::int64_t>(keep_days) * 86'400'000;
    // Groups are counted as they happen and never again from rows: they outlive the rows by far.
    const std::int64_t group_cut = now - group_keep_ms;
    const auto shared_budget = static_cast<std::int64_t>(max_bytes / 5);
    std::uint64_t dropped = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        auto tx = store::sqlite::Transaction::begin(conn);
        if (!tx) return store_fail(tx.error());
        auto old_traces = conn.execute(
            "DELETE FROM traces WHERE id IN (SELECT id FROM traces WHERE started_ms < ?1 ORDER BY started_ms LIMIT ?2)",
            cutoff, prune_step);
        if (!old_traces) return store_fail(old_traces.error());
        auto old_runs = conn.execute(
            "DELETE FROM executions WHERE id IN (SELECT id FROM executions WHERE started_ms < ?1 ORDER BY started_ms "
            "LIMIT ?2)",
            cutoff, prune_step);
        if (!old_runs) return store_fail(old_runs.error());
        auto hours = conn.execute("DELETE FROM group_hours WHERE hour_ms < ?1", group_cut - group_cut % 3'600'000);
        if (!hours) return store_fail(hours.error());
        auto groups = conn.execute("DELETE FROM groups WHERE last_ms < ?1", group_cut);
        if (!groups) return store_fail(groups.error());
        auto step = static_cast<std::uint64_t>(*old_traces + *old_runs);
        // With nothing old left, traffic that came through a share keeps to its fifth of the cap.
        if (step == 0) {
            auto shared = conn.query_value<std::int64_t>("SELECT coalesce(sum(bytes), 0) FROM traces WHERE shared = 1");
            if (!shared) return store_fail(shared.error());
            if (*shared > shared_budget) {
                static constexpr std::string_view oldest_shared =
                    "(SELECT id FROM traces WHERE shared = 1 ORDER BY started_ms LIMIT ?1)";
                auto runs = conn.execute(fmt::format("DELETE FROM executions WHERE trace IN {} AND source IN ('request', "
                                                     "'browser', 'otel')",
                                                     oldest_shared),
                                         prune_step);
                if (!runs) return store_fail(runs.error());
                auto traces = conn.execute(fmt::format("DELETE FROM traces WHERE id IN {}", oldest_shared), prune_step);
                if (!traces) return store_fail(traces.error());
                step += static_cast<std::uint64_t>(*runs + *traces);
            }
        }
        remove_unnamed_blobs(conn, db_dir / "monitor-blobs", &*tx);
        if (auto c = tx->commit(); !c) return store_fail(c.error());
        dropped += step;
        if (step == 0) break;
        if (auto s = give_back_free_pages(conn); !s) return store_fail(std::move(s.error()));
    }
    auto over = enforce_history_cap(conn, db_dir, max_bytes);
    if (!over) return store_fail(std::move(over.error()));
    return dropped + *over;
}

} // namespace wyvel::monitor
