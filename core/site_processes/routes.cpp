#include "core/site_processes/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/engine/error_status.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/site_processes/site_processes.hpp"

namespace wyvel::site_processes {

// The body of the visit action.
struct EnabledBody {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(EnabledBody, (), (enabled))

} // namespace wyvel::site_processes

template <>
struct wyvel::codec::Options<wyvel::site_processes::EnabledBody> {
    static constexpr FieldOption fields[] = {{.member = "enabled", .required = true}};
};

namespace wyvel::site_processes {
namespace {

using api::Call;
using api::Response;

asio::awaitable<Response> visit(Call call) {
    auto body = api::read_json_body<EnabledBody>(call);
    if (!body) co_return std::move(body.error());
    auto change = [engine = call.engine, site = call.captures.at(0), id = call.captures.at(1), on = body->enabled] {
        return set_process_enabled(*engine, site, id, on);
    };
    auto changed = co_await run_blocking(std::move(change));
    if (!changed || !*changed) co_return engine::failed_or(changed);
    co_return api::ok_response();
}

asio::awaitable<Response> process_action(Call call) {
    const auto& action = call.captures.at(2);
    if (action == "visit") co_return co_await visit(std::move(call));
    auto engine = call.engine;
    auto site = call.captures.at(0);
    auto id = call.captures.at(1);
    engine::EngineResult<void> done;
    if (action == "start") {
        done = co_await start_site_process(engine, site, id);
    } else if (action == "stop") {
        done = co_await stop_site_process(engine, site, id);
    } else if (action == "restart") {
        done = co_await restart_site_process(engine, site, id);
    } else {
        co_return api::error_response({"There's no process action called " + action + ". Use start, stop, restart or visit.", 404});
    }
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::post, "/v1/sites/{name}/processes/{id}/{action}", process_action);
}

} // namespace wyvel::site_processes
