#include "core/monitor/routes/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/monitor_bodies.hpp"
#include "core/api/query.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/analysis.hpp"
#include "core/monitor/canonical_filter.hpp"
#include "core/monitor/mail_window.hpp"
#include "core/monitor/routes/group_routes.hpp"
#include "core/monitor/history/history_db.hpp"
#include "core/monitor/routes/route_records.hpp"
#include "core/monitor/routes/route_support.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/services/board.hpp"
#include "core/services/mail/mail_watch.hpp"
#include "core/services/services_of.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/records/traffic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace wyvel::monitor {
namespace {

using api::Call;
using api::Response;

constexpr std::uint64_t default_trace_limit = 200;
constexpr std::uint64_t default_execution_limit = 100;
constexpr std::uint64_t default_request_limit = 200;
constexpr std::uint64_t default_dump_limit = 200;

std::uint64_t clamp_limit(std::optional<std::uint64_t> limit, std::uint64_t fallback) {
    return std::clamp<std::uint64_t>(limit.value_or(fallback), 1, 1000);
}

// A record's members in byte order of their names.
nlohmann::json sorted(const nlohmann::ordered_json& value) { return nlohmann::json(value); }

std::optional<ExecutionSource> source_named(std::string_view text) {
    for (auto s : {ExecutionSource::request, ExecutionSource::job, ExecutionSource::command, ExecutionSource::schedule,
                   ExecutionSource::otel, ExecutionSource::browser}) {
        if (source_text(s) == text) return s;
    }
    return std::nullopt;
}

// The request id in the path.
std::expected<std::uint64_t, Response> request_id_of(const Call& call) {
    std::uint64_t id = 0;
    const auto& text = call.captures.at(0);
    // Read as the path reader reads a number: one leading "+" is allowed.
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || digits.starts_with('+') || ec != std::errc{} || end != digits.data() + digits.size())
        return std::unexpected(api::error_response({fmt::format("{} isn't a request id.", text), 400}));
    return id;
}

asio::awaitable<Response> traces_handler(Call call) {
    auto query = api::read_query_record<TraceListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    const auto limit = clamp_limit(query->limit, default_trace_limit);
    std::vector<api::TraceSummary> traces;
    const auto& state = monitor_of(call);
    if (query->source == "live" || !history_open(call)) {
        if (state) traces = live_trace_summaries(*state, query->site, limit);
    } else {
        TraceFilter filter{query->site,  query->from_ms, query->to_ms,  query->route, query->status_at_least,
                           query->shared, query->slower_than_ms, query->kind, query->before, limit};
        auto list = [filter](Connection& conn) { return list_traces(conn, filter); };
        auto read = co_await store::call_store(*state->history, std::move(list));
        if (!read) co_return history_failure(read.error());
        traces = std::move(*read);
    }
    // Paths are masked when kept; asking for it masks them once more, which changes nothing else.
    if (state && (query->masked == "1" || query->masked == "true")) {
        for (auto& t : traces) t.path = mask_url(state->secrets, t.path);
    }
    auto out = nlohmann::json::array();
    for (const auto& t : traces) out.push_back(sorted(codec::encode_json(t)));
    co_return api::json_response(out);
}

nlohmann::json trace_json(const TraceDetail& t) {
    auto headers = [](const HeaderPairs& list) {
        auto out = nlohmann::json::array();
        for (const auto& [name, value] : list) out.push_back({name, value});
        return out;
    };
    auto text = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    auto number = [](const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    nlohmann::json out;
    out["id"] = t.id;
    out["site"] = t.site;
    out["startedMs"] = t.started_ms;
    out["durationMs"] = t.duration_ms;
    out["upstreamOffsetMs"] = number(t.upstream_offset_ms);
    out["upstreamMs"] = number(t.upstream_ms);
    out["method"] = t.method;
    out["path"] = t.path;
    out["route"] = t.route;
    out["status"] = t.status;
    out["kind"] = t.kind;
    out["shared"] = t.shared;
    out["clientIp"] = t.client_ip.empty() ? nlohmann::json() : nlohmann::json(t.client_ip);
    out["framework"] = text(t.framework);
    // The trace id the proxy handed the app with the request: "00-<trace id>-<span>-01".
    out["traceId"] = proxy::traceparent_value(t.id).substr(3, 32);
    out["pageId"] = t.page_id ? nlohmann::json(*t.page_id) : nlohmann::json();
    out["http"] = {{"requestHeaders", headers(t.request_headers)},
                   {"responseHeaders", headers(t.response_headers)},
                   {"requestBody", text(t.request_body.text)},
                   {"requestSize", t.request_body.size},
                   {"requestTruncated", t.request_body.truncated},
                   {"responseBody", text(t.response_body.text)},
                   {"responseSize", t.response_body.size},
                   {"responseTruncated", t.response_body.truncated}};
    out["executions"] = nlohmann::json(codec::encode_json(t.executions));
    out["vitals"] = t.vitals ? nlohmann::json(codec::encode_json(*t.vitals)) : nlohmann::json();
    out["findings"] = nlohmann::json(codec::encode_json(t.findings));
    out["fields"] = t.fields;
    return out;
}

// The live traces first, then the history; both hold only masked traces.
asio::awaitable<std::expected<std::shared_ptr<const TraceDetail>, store::StoreError>> any_trace(Call call,
                                                                                                 std::uint64_t id) {
    const auto& state = monitor_of(call);
    if (!state) co_return nullptr;
    if (auto live = find_live_trace(*state, id)) co_return live;
    if (!history_open(call)) co_return nullptr;
    auto load = [dir = state->history->dir(), id](Connection& conn) { return load_trace(conn, dir, id); };
    auto read = co_await store::call_store(*state->history, std::move(load));
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return nullptr;
    co_return std::make_shared<const TraceDetail>(std::move(**read));
}

asio::awaitable<Response> trace_handler(Call call) {
    const auto id = request_id_of(call);
    if (!id) co_return std::move(id.error());
    // Kept traces are masked already; the query is still read, so a malformed one is refused.
    auto query = api::read_query_record<api::TraceQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto trace = co_await any_trace(call, *id);
    if (!trace) co_return history_failure(trace.error());
    if (*trace) co_return api::json_response(trace_json(**trace));
    co_return api::error_response(
        {fmt::format("The Monitor has no trace of request {}: it was cleared out or never recorded.", *id), 404});
}

asio::awaitable<Response> executions_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    const std::string name = query->source.value_or("job");
    const auto source = source_named(name);
    if (!source) {
        co_return api::error_response(
            {fmt::format("{} isn't a source: use job, command, schedule, browser, otel or request.", name), 400});
    }
    if (!history_open(call)) co_return api::json_response(nlohmann::json::array());
    auto list = [source = *source, site = query->site, limit = query->limit.value_or(default_execution_limit)](
                    Connection& conn) { return list_executions(conn, source, site, limit); };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(list));
    if (!read) co_return history_failure(read.error());
    co_return api::json_response(codec::encode_json(*read));
}

asio::awaitable<Response> execution_handler(Call call) {
    const std::string id = call.captures.at(0);
    auto gone = api::error_response({fmt::format("The Monitor has nothing with id {} any more.", id), 404});
    if (!history_open(call)) co_return gone;
    auto one = [id](Connection& conn) { return read_execution(conn, id); };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(one));
    if (!read) co_return history_failure(read.error());
    if (!*read) co_return gone;
    co_return api::json_response(codec::encode_json(**read));
}

Response text_answer(std::string body) {
    Response r;
    r.message.result(api::http::status::ok);
    r.message.set(api::http::field::content_type, "text/plain; charset=utf-8");
    r.message.body() = std::move(body);
    r.message.prepare_payload();
    return r;
}

asio::awaitable<Response> canonical_handler(Call call) {
    auto query = api::read_query_record<api::CanonicalQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto parsed = parse_canonical_filter(query->q);
    if (!parsed) co_return api::error_response({std::move(parsed.error()), 400});
    const auto conditions = std::move(*parsed);
    const std::size_t limit = clamp_limit(query->limit, default_trace_limit);
    std::vector<JsonMap> lines;
    const auto& state = monitor_of(call);
    if (history_open(call)) {
        auto scan = [site = query->site, before = query->before_ms, limit, conditions](Connection& conn) {
            return scan_canonical_lines(conn, site, before, limit, conditions);
        };
        auto read = co_await store::call_store(*state->history, std::move(scan));
        if (!read) co_return history_failure(read.error());
        lines = std::move(*read);
    } else if (state) {
        for (const auto& summary : live_trace_summaries(*state, query->site, SIZE_MAX)) {
            if (lines.size() >= limit) break;
            auto trace = find_live_trace(*state, summary.id);
            if (!trace || (query->before_ms && trace->started_ms >= *query->before_ms)) continue;
            if (filter_canonical_line(trace->fields, conditions)) lines.push_back(trace->fields);
        }
    }
    const std::string format = query->format.value_or("json");
    if (format == "json") co_return api::json_response(nlohmann::json(lines));
    if (format == "jsonl" || format == "logfmt") {
        std::string body;
        for (const auto& line : lines) {
            body += format == "logfmt" ? write_logfmt_line(line) : nlohmann::json(line).dump();
            body += '\n';
        }
        co_return text_answer(std::move(body));
    }
    co_return api::error_response({fmt::format("{} isn't a format: use json, jsonl or logfmt.", format), 400});
}

asio::awaitable<Response> settings_handler(Call call) {
    const auto settings = engine::monitor_snapshot(*call.engine);
    co_return api::json_response(nlohmann::json{{"keepDays", settings.keep_days}, {"maxMb", settings.max_mb}});
}

asio::awaitable<Response> save_settings_handler(Call call, MonitorSettingsBody body) {
    if (body.keep_days < 1 || body.keep_days > 90) {
        co_return api::error_response(
            {fmt::format("Keep the Monitor's history for 1 to 90 days, not {}.", body.keep_days), 400});
    }
    if (body.max_mb < 64 || body.max_mb > 16384) {
        co_return api::error_response(
            {fmt::format("Give the Monitor's history 64 MB to 16384 MB, not {} MB.", body.max_mb), 400});
    }
    auto saved = engine::change_settings(*call.engine, [&](config::Config& c) {
        c.monitor->keep_days = body.keep_days;
        c.monitor->max_mb = body.max_mb;
    });
    if (!saved) co_return engine::engine_error_response(saved.error());
    if (history_open(call)) {
        const auto dir = monitor_of(call)->history->dir();
        auto prune = [dir, body](Connection& conn) {
            return prune_monitor_history(conn, dir, now_ms(), body.keep_days,
                                         static_cast<std::uint64_t>(body.max_mb) * 1048576);
        };
        auto pruned = co_await store::call_store(*monitor_of(call)->history, std::move(prune));
        if (!pruned) log::warn("wyveld", "couldn't clear out the Monitor's old history", {{"error", pruned.error().text()}});
    }
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> usage_handler(Call call) {
    const auto settings = engine::monitor_snapshot(*call.engine);
    HistoryUsage usage;
    if (history_open(call)) {
        auto read = co_await store::call_store(*monitor_of(call)->history, [](Connection& conn) { return history_usage(conn); });
        if (!read) co_return history_failure(read.error());
        usage = *read;
    }
    const auto dropped = monitor_of(call) ? monitor_of(call)->history_queue->dropped.load() : 0;
    nlohmann::json holdings = {{"bytes", usage.bytes},
                               {"sharedBytes", usage.shared_bytes},
                               {"oldestMs", usage.oldest_ms ? nlohmann::json(*usage.oldest_ms) : nlohmann::json()},
                               {"traces", usage.traces},
                               {"executions", usage.executions}};
    co_return api::json_response(nlohmann::json{{"usage", std::move(holdings)},
                                                 {"maxBytes", static_cast<std::uint64_t>(settings.max_mb) * 1048576},
                                                 {"keepDays", settings.keep_days},
                                                 {"saved", history_open(call)},
                                                 {"dropped", dropped}});
}

std::shared_ptr<proxy::RequestRecorder> recorder_of(const Call& call) {
    return proxy_of(*call.engine) ? proxy_of(*call.engine)->recorder : nullptr;
}

asio::awaitable<Response> clear_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    // The traffic counts of the cleared site(s) go with its records.
    if (auto recorder = recorder_of(call)) {
        std::lock_guard lock(recorder->traffic->lock);
        if (query->site) recorder->traffic->sites.erase(*query->site);
        else recorder->traffic->sites.clear();
    }
    if (store_of(*call.engine)) {
        auto clear = [site = query->site](Connection& conn) { return store::clear_traffic_minutes(conn, site); };
        auto cleared = co_await store::call_store(*store_of(*call.engine), std::move(clear));
        if (!cleared) log::warn("wyveld", "couldn't save the traffic counts", {{"error", cleared.error().text()}});
    }
    const auto& state = monitor_of(call);
    if (!state) co_return api::ok_response();
    clear_live_state(*state, query->site);
    if (state->history) {
        auto clear = [dir = state->history->dir(), site = query->site](Connection& conn) {
            return clear_monitor_history(conn, dir, site);
        };
        auto cleared = co_await store::call_store(*state->history, std::move(clear));
        if (!cleared) co_return api::error_response({"Couldn't clear the Monitor's history: " + cleared.error().text(), 500});
    }
    co_return api::ok_response();
}

asio::awaitable<Response> dumps_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    std::vector<Dump> dumps;
    if (const auto& state = monitor_of(call))
        dumps = collect_ring_entries(state->dumps, query->site, query->limit.value_or(default_dump_limit));
    auto out = nlohmann::json::array();
    for (const auto& d : dumps) out.push_back(sorted(codec::encode_json(d)));
    co_return api::json_response(out);
}

asio::awaitable<Response> clear_dumps_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (const auto& state = monitor_of(call)) clear_dumps(state->dumps, query->site);
    co_return api::ok_response();
}

nlohmann::json request_summary_json(const api::RequestSummary& s) {
    return {{"id", s.id},     {"site", s.site},     {"startedAtMs", s.started_at_ms},
            {"method", s.method}, {"uri", s.uri},   {"status", s.status},
            {"durationMs", s.duration_ms}, {"via", codec::encode_json(s.via)}, {"kind", s.kind}};
}

asio::awaitable<Response> requests_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    std::vector<api::RequestSummary> list;
    if (auto recorder = recorder_of(call)) {
        std::lock_guard lock(recorder->recent_lock);
        for (const auto& [site, records] : recorder->recent) {
            if (query->site && site != *query->site) continue;
            for (const auto& kept : records) list.push_back(proxy::request_summary_of(*kept.record));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    const auto limit = query->limit.value_or(default_request_limit);
    if (list.size() > limit) list.resize(limit);
    auto out = nlohmann::json::array();
    for (const auto& summary : list) out.push_back(request_summary_json(summary));
    co_return api::json_response(out);
}

// The recorder's flag changes only once the setting is saved.
asio::awaitable<Response> recording_handler(Call call, api::EnabledBody body) {
    auto saved = engine::change_settings(*call.engine, [&](config::Config& c) { c.record_requests = body.enabled; });
    if (!saved) co_return engine::engine_error_response(saved.error());
    if (auto recorder = recorder_of(call)) recorder->enabled = body.enabled;
    // PHP's agent reads the switch from its bootstrap, which its workers load for every request.
    auto engine = call.engine;
    auto rewrite = [engine] { return write_laravel_provider(*engine); };
    auto written = co_await run_blocking(std::move(rewrite));
    if (!written) log::warn("wyveld", "the PHP agent wasn't rewritten", {{"error", written.error().message()}});
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

// The recent requests' objects carry their members in byte order of their names.
nlohmann::json request_json(const proxy::RequestDetail& r) {
    auto headers = [](const proxy::HeaderList& list) {
        auto out = nlohmann::json::array();
        for (const auto& [name, value] : list) out.push_back({name, value});
        return out;
    };
    auto body = [](const proxy::CapturedBody& b) {
        nlohmann::json out = {{"size", b.size}, {"truncated", b.truncated}};
        if (b.text) out["text"] = *b.text;
        return out;
    };
    nlohmann::json out = {{"id", r.id},
                          {"site", r.site},
                          {"startedAtMs", r.started_at_ms},
                          {"method", r.method},
                          {"uri", r.uri},
                          {"scheme", r.scheme},
                          {"status", r.status},
                          {"durationMs", r.duration_ms},
                          {"upstreamMs", r.upstream_ms},
                          {"upstreamOffsetMs", r.upstream_offset_ms},
                          {"via", codec::encode_json(r.via)},
                          {"clientIp", r.client_ip},
                          {"requestHeaders", headers(r.request_headers)},
                          {"requestBody", body(r.request_body)},
                          {"responseHeaders", headers(r.response_headers)},
                          {"responseBody", body(r.response_body)}};
    if (r.page_id) out["pageId"] = *r.page_id;
    return out;
}

asio::awaitable<Response> request_handler(Call call) {
    const auto id = request_id_of(call);
    if (!id) co_return std::move(id.error());
    std::optional<proxy::RequestDetail> found;
    if (auto recorder = recorder_of(call)) found = proxy::find_recent_request(*recorder, *id);
    if (!found) co_return api::error_response({fmt::format("Request {} isn't recorded any more", *id), 404});
    co_return api::json_response(request_json(*found));
}

// The caught mail: asked of the catcher while it runs, else the copy the daemon kept.
asio::awaitable<services::MailList> mail_for_caused(Call call) {
    if (auto client = services::running_mail_client(*call.engine)) {
        auto listed = co_await services::mail_counts(*client, 50);
        if (listed) co_return std::move(*listed);
    }
    if (!services_of(*call.engine)) co_return services::MailList{};
    std::lock_guard lock(services_of(*call.engine)->caught_mail_lock);
    co_return services_of(*call.engine)->caught_mail;
}

asio::awaitable<Response> caused_handler(Call call) {
    const auto id = request_id_of(call);
    if (!id) co_return std::move(id.error());
    std::optional<proxy::RequestDetail> found;
    if (auto recorder = recorder_of(call)) found = proxy::find_recent_request(*recorder, *id);
    std::vector<Dump> dumps;
    if (const auto& state = monitor_of(call)) dumps = dumps_of_request(state->dumps, *id);
    auto mail = nlohmann::ordered_json::array();
    if (found) {
        const std::int64_t start = static_cast<std::int64_t>(std::min<std::uint64_t>(found->started_at_ms, INT64_MAX / 2));
        const double duration = std::isfinite(found->duration_ms) && found->duration_ms > 0 ? found->duration_ms : 0;
        const std::int64_t from = std::max<std::int64_t>(start - 500, 0);
        const std::int64_t to = start + static_cast<std::int64_t>(std::min(std::round(duration), 1e15)) + 3000;
        auto list = co_await mail_for_caused(call);
        for (const auto& m : mails_in_window(list.messages, from, to)) mail.push_back(codec::encode_json(m));
    }
    nlohmann::ordered_json out;
    if (found) out["request"] = codec::encode_json(proxy::request_summary_of(*found));
    out["dumps"] = codec::encode_json(dumps);
    out["mail"] = std::move(mail);
    auto trace = co_await any_trace(call, *id);
    if (trace && *trace) out["trace"] = nlohmann::ordered_json(trace_json(**trace));
    co_return api::json_response(out);
}

// The proxy's recent requests and the Monitor's records, of one site or of all.
asio::awaitable<Response> clear_requests_handler(Call call) {
    auto query = api::read_query_record<api::ListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (auto recorder = recorder_of(call)) proxy::clear_recent_requests(*recorder, query->site);
    co_return co_await clear_handler(std::move(call));
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/monitor/traces", traces_handler);
    router.add(verb::get, "/v1/monitor/traces/{id}", trace_handler);
    router.add(verb::get, "/v1/monitor/executions", executions_handler);
    router.add(verb::get, "/v1/monitor/executions/{id}", execution_handler);
    router.add(verb::get, "/v1/monitor/canonical", canonical_handler);
    router.add(verb::get, "/v1/monitor/settings", settings_handler);
    api::add(router, verb::post, "/v1/monitor/settings", api::with_body<MonitorSettingsBody>(save_settings_handler));
    router.add(verb::get, "/v1/monitor/usage", usage_handler);
    router.add(verb::delete_, "/v1/monitor", clear_handler);
    add_group_routes(router);
    router.add(verb::get, "/v1/dumps", dumps_handler);
    router.add(verb::delete_, "/v1/dumps", clear_dumps_handler);
    router.add(verb::get, "/v1/requests", requests_handler);
    router.add(verb::get, "/v1/requests/{id}", request_handler);
    router.add(verb::get, "/v1/requests/{id}/caused", caused_handler);
    router.add(verb::delete_, "/v1/requests", clear_requests_handler);
    api::add(router, verb::post, "/v1/requests/recording", api::with_body<api::EnabledBody>(recording_handler));
}

} // namespace wyvel::monitor
