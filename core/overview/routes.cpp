/*
 * Turns HTTP requests about sites into calls on the engine and their results into JSON answers.
 * Handlers that read files or start programs capture the engine and the names from the path in a
 * lambda, hand it to run_blocking and resume when it ends. What comes back has two layers, the
 * outer for the blocking run and the inner for the work's own result, so they test both before
 * they dereference twice. add_routes ties the handlers to their methods and paths, and a handler
 * with a required body gets it through api::with_body.
 */
#include "core/overview/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/query.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/error_status.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/change_bodies.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/codec/json_codec.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/overview/check_fix.hpp"
#include "core/overview/env_view.hpp"
#include "core/overview/port_sites.hpp"
#include "core/overview/project_apply.hpp"
#include "core/overview/project_init.hpp"
#include "core/overview/project_status.hpp"
#include "core/overview/site_overview.hpp"
#include "core/sites/site_registry.hpp"
#include "core/traffic/traffic_stats.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace wyvel::overview {

namespace {

using api::Call;
using api::Response;

// Every site's last hour of traffic, by name.
asio::awaitable<Response> get_overview(Call call) {
    // A clock set before 1970 makes now_ms negative; clamping to 0 first keeps the cast from
    // wrapping to a huge unsigned time.
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    const auto sites = sites::sites_snapshot(*call.engine);
    // Pointers into the snapshot, so sorting moves no Site. `sites` has to outlive the loop that
    // writes the rows.
    std::vector<const sites::Site*> ordered;
    // Without a snapshot the list stays empty and the answer is an empty array, not an error.
    if (sites)
        for (const auto& site : *sites) ordered.push_back(&site);
    // Compares views of the names byte by byte, so no string is copied and "Zeta" comes before
    // "alpha".
    std::ranges::stable_sort(ordered, {}, [](const sites::Site* site) -> std::string_view { return site->name; });
    auto out = nlohmann::ordered_json::array();
    for (const auto* site : ordered) {
        // The same `now` for every row, so the sites' figures are measured against one instant.
        const auto stats = site_traffic_stats(*call.engine, site->name, now);
        out.push_back({{"site", site->name}, {"domain", site->domain}, {"stats", traffic::stats_json(stats)}});
    }
    co_return api::json_response(std::move(out));
}

asio::awaitable<Response> get_site_overview(Call call) {
    auto query = api::read_query_record<api::OverviewQuery>(call.query);
    // The error already holds a complete response, which goes out before any work starts.
    if (!query) co_return std::move(query.error());
    const bool quick = query->quick;
    // Git, Composer and file reads: on the blocking pool, never on the request workers.
    auto work = [engine = call.engine, name = call.captures.at(0), quick] {
        // `quick` goes in inverted as `probe`: a quick request takes the migrations check from the
        // cache alone and doesn't start artisan for it.
        return build_site_overview(*engine, name, !quick);
    };
    auto built = co_await run_blocking(std::move(work));
    if (!built || !*built) co_return engine::failed_or(built);
    co_return api::json_response(site_summary(**built));
}

asio::awaitable<Response> post_site_proxy(Call call, api::ProxyBody body) {
    // set_site_proxy is awaitable itself, so it needs no run_blocking and its result has one layer
    // to test. apply_project does the same with apply_project_file.
    auto set = co_await set_site_proxy(call.engine, call.captures.at(0), body.port);
    if (!set) co_return engine::engine_error_response(set.error());
    co_return api::ok_response();
}

asio::awaitable<Response> get_site_dotenv(Call call) {
    auto work = [engine = call.engine, name = call.captures.at(0)] { return site_dotenv_entries(*engine, name); };
    auto entries = co_await run_blocking(std::move(work));
    if (!entries || !*entries) co_return engine::failed_or(entries);
    co_return api::json_response(dotenv_json(**entries));
}

asio::awaitable<Response> get_project_status(Call call) {
    auto work = [engine = call.engine, name = call.captures.at(0)] { return site_project_status(*engine, name); };
    auto status = co_await run_blocking(std::move(work));
    if (!status || !*status) co_return engine::failed_or(status);
    // A folder without project files arrives here as JSON null, which is a successful answer and
    // not an error.
    co_return api::json_response(**status);
}

asio::awaitable<Response> use_project_file(Call call, api::UseFileBody body) {
    // The body's strings move into the lambda, so `body` is spent after this line.
    auto work = [engine = call.engine, name = call.captures.at(0), key = std::move(body.key), shown = std::move(body.shown)] {
        return use_project_file_value(*engine, name, key, shown);
    };
    auto used = co_await run_blocking(std::move(work));
    if (!used || !*used) co_return engine::failed_or(used);
    co_return api::json_response(nlohmann::json{{"text", **used}});
}

asio::awaitable<Response> apply_project(Call call, api::ApplyBody body) {
    auto applied = co_await apply_project_file(call.engine, call.captures.at(0), std::move(body));
    if (!applied) co_return engine::engine_error_response(applied.error());
    co_return api::json_response(codec::encode_json(*applied));
}

asio::awaitable<Response> dismiss_project(Call call) {
    // Runs on the request worker itself: unlike its neighbours in project_status.hpp, this
    // function isn't described as blocking.
    auto dismissed = dismiss_project_changes(*call.engine, call.captures.at(0));
    if (!dismissed) co_return engine::engine_error_response(dismissed.error());
    co_return api::ok_response();
}

asio::awaitable<Response> init_project(Call call, api::InitBody body) {
    auto init = [engine = call.engine, name = call.captures.at(0), overwrite = body.overwrite] {
        auto outcome = init_project_file(*engine, name, overwrite);
        // The folder watch would see the new file only seconds later; the next request must see it now.
        if (outcome) sites::refresh_sites(*engine);
        return outcome;
    };
    auto outcome = co_await run_blocking(std::move(init));
    if (!outcome || !*outcome) co_return engine::failed_or(outcome);
    // Written as a JSON value, as the project view is: members in name order.
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(**outcome));
}

// The body is optional: a request without a Content-Type runs the fix without `about`.
asio::awaitable<Response> fix_check(Call call) {
    // There are three outcomes: an error for a body that can't be read, an empty optional for no
    // body, and a value. Only the last can carry `about`.
    auto body = api::read_optional_json_body<api::FixBody>(call);
    if (!body) co_return std::move(body.error());
    std::optional<api::CheckAbout> about;
    if (*body) about = std::move((*body)->about);
    // Writes files and may run artisan: on the blocking pool, which finishes it if the client leaves.
    auto work = [engine = call.engine, name = call.captures.at(0), id = call.captures.at(1), about] {
        return fix_site_check(engine, name, id, about);
    };
    auto fixed = co_await run_blocking(std::move(work));
    if (!fixed || !*fixed) co_return engine::failed_or(fixed);
    co_return api::json_response(nlohmann::ordered_json{{"ok", true}, {"output", **fixed}});
}

} // namespace

// Routes with a required body go in through api::add and with_body; the others take the Call
// alone. fix_check is among the latter because its body may be missing, so it reads the body
// itself. Handlers fetch the path's placeholders by position, so reordering them in a path means
// changing the captures.at calls too.
void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/overview", get_overview);
    router.add(api::http::verb::get, "/v1/sites/{name}/overview", get_site_overview);
    router.add(api::http::verb::get, "/v1/sites/{name}/dotenv", get_site_dotenv);
    api::add(router, api::http::verb::post, "/v1/sites/{name}/proxy", api::with_body<api::ProxyBody>(post_site_proxy));
    router.add(api::http::verb::get, "/v1/sites/{name}/project", get_project_status);
    api::add(router, api::http::verb::post, "/v1/sites/{name}/project/use-file",
             api::with_body<api::UseFileBody>(use_project_file));
    api::add(router, api::http::verb::post, "/v1/sites/{name}/project/init", api::with_body<api::InitBody>(init_project));
    router.add(api::http::verb::post, "/v1/sites/{name}/project/dismiss", dismiss_project);
    api::add(router, api::http::verb::post, "/v1/sites/{name}/project/apply", api::with_body<api::ApplyBody>(apply_project));
    router.add(api::http::verb::post, "/v1/sites/{name}/checks/{id}/fix", fix_check);
}

} // namespace wyvel::overview
