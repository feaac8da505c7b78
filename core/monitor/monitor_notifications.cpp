#include "core/monitor/monitor_notifications.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/history/group_history.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace wyvel::monitor {
namespace {

constexpr double slow_route_ms = 1000;
// How far back the history is asked whether an exception was seen before.
constexpr std::int64_t exception_window_ms = 720LL * 3600 * 1000;
// A group first seen this close to the exception was made by this very exception.
constexpr std::int64_t same_exception_ms = 5000;

bool first_seen(engine::Engine& engine, const std::string& key) {
    auto& board = engine::notifications_of(engine);
    return board && board->seen_keys.first_seen(key);
}

bool is_event_stream(const TraceDetail& trace) {
    for (const auto& [name, value] : trace.response_headers)
        if (boost::iequals(name, "content-type") && boost::istarts_with(value, "text/event-stream")) return true;
    return false;
}

std::optional<std::string> attr_text(const ExecutionEvent& event, const char* name) {
    auto it = event.attrs.find(name);
    if (it == event.attrs.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::string query_table(const TraceDetail& trace, const std::string& fingerprint) {
    for (const auto& execution : trace.executions)
        for (const auto& event : execution.events) {
            if (event.kind != "query" || event.fingerprint != fingerprint) continue;
            auto sql = attr_text(event, "sql");
            if (!sql && event.name) sql = event.name;
            if (auto table = sql ? engine::sql_table_name(*sql) : std::nullopt) return *table;
            return "one table";
        }
    return "one table";
}

struct SeenException {
    std::string fingerprint;
    std::string cls;
    std::string message;
    std::int64_t at_ms = 0;
};

std::optional<SeenException> first_exception(const TraceDetail& trace) {
    for (const auto& execution : trace.executions)
        for (const auto& event : execution.events) {
            if (event.kind != "exception" || !event.fingerprint) continue;
            const auto offset_ms = event.offset_us.value_or(0) / 1000;
            return SeenException{*event.fingerprint, event.name.value_or("exception"),
                                 attr_text(event, "message").value_or(""),
                                 execution.started_ms + offset_ms};
        }
    return std::nullopt;
}

asio::awaitable<void> check_new_exception(std::weak_ptr<engine::Engine> weak, std::shared_ptr<MonitorState> state,
                                          std::string site, SeenException exception, std::int64_t trace) {
    bool is_new = true;
    if (state->history) {
        const auto since = now_ms() - exception_window_ms;
        auto read = [site, key = exception.fingerprint, since](store::sqlite::Connection& conn) {
            return read_monitor_group(conn, site, "exception", key, since);
        };
        auto group = co_await store::call_store(*state->history, std::move(read));
        // A history that can't be read doesn't hide a new exception.
        if (group && *group && (*group)->first_ms < exception.at_ms - same_exception_ms) is_new = false;
    }
    auto engine = weak.lock();
    if (!engine || !is_new) co_return;
    engine::raise_notification(*engine, engine::notify_new_exception(site, engine::site_host(*engine, site),
                                                                     exception.cls, exception.message, trace));
}

} // namespace

std::optional<PoorVital> first_poor_vital(const Vitals& vitals) {
    if (vitals.lcp_ms && *vitals.lcp_ms > 4000)
        return PoorVital{"Largest contentful paint", fmt::format("{:.1f} s", *vitals.lcp_ms / 1000.0)};
    if (vitals.inp_ms && *vitals.inp_ms > 500)
        return PoorVital{"Interaction to next paint", fmt::format("{} ms", *vitals.inp_ms)};
    if (vitals.cls && *vitals.cls > 0.25) return PoorVital{"Cumulative layout shift", fmt::format("{:.2f}", *vitals.cls)};
    return std::nullopt;
}

void notify_trace(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                  const std::shared_ptr<MonitorState>& state, const TraceDetail& trace) {
    if (!sites::site_exists(*engine, trace.site)) return;
    const auto id = static_cast<std::int64_t>(trace.id);
    const auto route = fmt::format("{} {}", trace.method, trace.route);
    auto host = [&] { return engine::site_host(*engine, trace.site); };
    if (trace.vitals && first_seen(*engine, fmt::format("vitals:{}", trace.id))) {
        if (auto poor = first_poor_vital(*trace.vitals))
            engine::raise_notification(*engine,
                                       engine::notify_poor_vitals(trace.site, host(), trace.route, poor->name, poor->value, id));
    }
    if (!first_seen(*engine, fmt::format("trace:{}", trace.id))) return;
    if (trace.duration_ms >= slow_route_ms && trace.kind != "asset" && !is_event_stream(trace))
        engine::raise_notification(*engine, engine::notify_slow_route(trace.site, host(), route,
                                                                      static_cast<std::uint64_t>(trace.duration_ms), id));
    for (const auto& finding : trace.findings) {
        const auto* n_plus_one = std::get_if<NPlusOne>(&finding);
        if (!n_plus_one) continue;
        engine::raise_notification(*engine,
                                   engine::notify_n_plus_one(trace.site, host(), route,
                                                             query_table(trace, n_plus_one->fingerprint),
                                                             n_plus_one->count, id));
        break;
    }
    if (auto exception = first_exception(trace);
        exception && first_seen(*engine, fmt::format("exception:{}:{}", trace.site, exception->fingerprint)))
        state->tasks.spawn(std::move(executor),
                           check_new_exception(engine, state, trace.site, std::move(*exception), id));
}

void notify_execution(engine::Engine& engine, const ExecutionDetail& execution) {
    const auto source = execution.source;
    if (execution.status != "failed") return;
    if (source != ExecutionSource::job && source != ExecutionSource::command && source != ExecutionSource::schedule) return;
    if (!sites::site_exists(engine, execution.site)) return;
    engine::raise_notification(engine, engine::notify_failed_job(execution.site, engine::site_host(engine, execution.site),
                                                                 execution.name, execution.id));
}

} // namespace wyvel::monitor
