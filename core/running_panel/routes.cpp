#include "core/running_panel/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/engine/error_status.hpp"
#include "core/running_panel/running_panel.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::running_panel {
namespace {

asio::awaitable<api::Response> list_handler(api::Call call) {
    auto list = [engine = call.engine] {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (const auto& item : running_list(*engine)) items.push_back(supervisor::to_json(item));
        return items;
    };
    auto items = co_await run_blocking(std::move(list));
    if (!items) co_return api::error_response({items.error().message(), 500});
    co_return api::json_response(*items);
}

asio::awaitable<api::Response> stop_handler(api::Call call) {
    auto stopped = co_await stop_running(call.engine, call.captures.at(0));
    if (!stopped) co_return engine::engine_error_response(stopped.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> stop_all_handler(api::Call call) {
    co_await stop_all_running(call.engine);
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/running", list_handler);
    router.add(api::http::verb::post, "/v1/running/stop-all", stop_all_handler);
    router.add(api::http::verb::post, "/v1/running/{id}/stop", stop_handler);
}

} // namespace wyvel::running_panel
