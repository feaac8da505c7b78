#include "core/monitor/routes/group_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies/monitor_bodies.hpp"
#include "core/api/query.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/history/group_history.hpp"
#include "core/monitor/routes/route_support.hpp"
#include "core/store/records/call_store.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::monitor {
namespace {

using api::Call;
using api::Response;
using store::sqlite::Connection;

// Plural and singular forms alike: every trailing "s" goes first.
std::optional<std::string_view> kind_of_segment(std::string_view segment) {
    while (!segment.empty() && segment.back() == 's') segment.remove_suffix(1);
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"route", "route"},       {"query", "query"},           {"querie", "query"},
        {"exception", "exception"}, {"job", "job"},             {"outgoing", "outgoing"},
        {"page", "page"},         {"dependency", "dependency"}, {"dependencie", "dependency"},
        {"vital", "vital"},
    };
    for (const auto& [name, kind] : kinds) {
        if (name == segment) return kind;
    }
    return std::nullopt;
}

Response bad_kind(std::string_view segment) {
    return api::error_response(
        {fmt::format("{} isn't a kind of group: use routes, queries, exceptions, jobs, outgoing or pages.", segment), 400});
}

// At least one hour and at most 30 days back from now.
std::int64_t window_start(std::optional<std::uint32_t> hours, std::uint32_t fallback) {
    const std::uint32_t asked = hours.value_or(fallback);
    const std::int64_t h = asked == 0 ? 1 : std::min<std::uint32_t>(asked, 720);
    return std::max<std::int64_t>(now_ms(), 0) - h * 3'600'000;
}

asio::awaitable<Response> groups_handler(Call call) {
    auto query = api::read_query_record<api::GroupsQuery>(call.query);
    if (!query) co_return std::move(query.error());
    const std::string segment = call.captures.at(0);
    const auto kind = kind_of_segment(segment);
    if (!kind) co_return bad_kind(segment);
    if (!history_open(call)) co_return api::json_response(nlohmann::json::array());
    auto list = [kind = std::string(*kind), site = query->site, since = window_start(query->hours, 24),
                 limit = query->limit.value_or(100)](Connection& conn) {
        return top_groups(conn, kind, site, since, limit);
    };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(list));
    if (!read) co_return history_failure(read.error());
    auto out = nlohmann::json::array();
    for (const auto& g : *read) out.push_back(monitor_group_json(g));
    co_return api::json_response(out);
}

asio::awaitable<Response> group_handler(Call call) {
    auto query = api::read_query_record<api::GroupsQuery>(call.query);
    if (!query) co_return std::move(query.error());
    const std::string segment = call.captures.at(0);
    const auto kind = kind_of_segment(segment);
    if (!kind) co_return bad_kind(segment);
    auto unseen = api::error_response({"The Monitor hasn't seen that group in the time asked.", 404});
    if (!history_open(call)) co_return unseen;
    auto one = [kind = std::string(*kind), site = call.captures.at(1), key = call.captures.at(2),
                since = window_start(query->hours, 24)](Connection& conn) {
        return read_monitor_group(conn, site, kind, key, since);
    };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(one));
    if (!read) co_return history_failure(read.error());
    if (!*read) co_return unseen;
    co_return api::json_response(monitor_group_json(**read));
}

asio::awaitable<Response> occurrences_handler(Call call) {
    auto query = api::read_query_record<api::GroupsQuery>(call.query);
    if (!query) co_return std::move(query.error());
    if (!history_open(call)) co_return api::json_response(nlohmann::json::array());
    auto list = [site = call.captures.at(0), key = call.captures.at(1), since = window_start(query->hours, 168)](
                    Connection& conn) { return exception_occurrences(conn, site, key, since); };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(list));
    if (!read) co_return history_failure(read.error());
    auto out = nlohmann::json::array();
    for (const auto& o : *read) out.push_back(occurrence_json(o));
    co_return api::json_response(out);
}

asio::awaitable<Response> overview_handler(Call call) {
    if (!history_open(call)) co_return api::json_response(overview_json(MonitorOverview{}));
    auto read_all = [now = now_ms()](Connection& conn) { return monitor_overview(conn, now); };
    auto read = co_await store::call_store(*monitor_of(call)->history, std::move(read_all));
    if (!read) co_return history_failure(read.error());
    co_return api::json_response(overview_json(*read));
}

} // namespace

void add_group_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/monitor/groups/{kind}", groups_handler);
    router.add(verb::get, "/v1/monitor/groups/{kind}/{site}/{*key}", group_handler);
    router.add(verb::get, "/v1/monitor/exceptions/{site}/{key}/occurrences", occurrences_handler);
    router.add(verb::get, "/v1/monitor/overview", overview_handler);
}

} // namespace wyvel::monitor
