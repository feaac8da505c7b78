// The daemon's own routes: liveness, stopping, the event stream.
#include "core/api/answers.hpp"
#include "core/api/event_stream.hpp"
#include "core/api/routes.hpp"
#include "core/base/version.hpp"
#include "core/engine/engine.hpp"

namespace wyvel::api {
namespace {

asio::awaitable<Response> health(Call) {
    nlohmann::ordered_json body{{"ok", true}, {"version", std::string(version())}};
    co_return json_response(body);
}

asio::awaitable<Response> shutdown(Call call) {
    call.engine->shutdown.notify_one();
    co_return ok_response();
}

asio::awaitable<Response> events_handler(Call call) {
    co_return serve_event_stream(call.engine->events.subscribe());
}

} // namespace

void add_system_routes(Router& router) {
    router.add(http::verb::get, "/v1/health", health);
    router.add(http::verb::post, "/v1/shutdown", shutdown);
    router.add(http::verb::get, "/v1/events", events_handler);
}

} // namespace wyvel::api
