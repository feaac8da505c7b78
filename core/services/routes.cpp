// Routes of services, and the services of the state record.
#include "core/config/service_settings.hpp"
#include "core/services/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/state.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies.hpp"
#include "core/api/bodies/service_bodies.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/api/body.hpp"
#include "core/base/runtime.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/error_status.hpp"
#include "core/services/add_service.hpp"
#include "core/services/board.hpp"
#include "core/services/services_of.hpp"
#include "core/services/sites/env_to_site.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/installs/service_extensions.hpp"
#include "core/services/running/service_port.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace wyvel::services {
namespace {

asio::awaitable<api::Response> list_kinds_handler(api::Call call) {
    auto build = [engine = call.engine] {
        return service_kinds_json(addable_service_kinds(*engine));
    };
    auto kinds = co_await run_blocking(std::move(build));
    if (!kinds) co_return api::error_response({kinds.error().message(), 500});
    co_return api::json_response(*kinds);
}

asio::awaitable<api::Response> add_handler(api::Call call, api::AddServiceBody body) {
    auto add = [engine = call.engine, body = std::move(body)]() mutable {
        return add_service(engine, std::move(body.kind), std::move(body.version), body.port);
    };
    auto added = co_await run_blocking(std::move(add));
    if (!added || !*added) co_return engine::failed_or(added);
    nlohmann::ordered_json answer{{"id", **added}, {"ok", true}};
    co_return api::json_response(answer);
}

// Answers once the start is under way; the state event tells how it ends.
asio::awaitable<api::Response> start_handler(api::Call call) {
    auto start = [engine = call.engine, id = call.captures.at(0)]() -> engine::EngineResult<void> {
        auto job = start_service(engine, id);
        if (!job) return std::unexpected(std::move(job.error()));
        return {};
    };
    auto started = co_await run_blocking(std::move(start));
    if (!started || !*started) co_return engine::failed_or(started);
    co_return api::ok_response();
}

asio::awaitable<api::Response> port_handler(api::Call call, api::PortBody body) {
    auto changed = co_await change_service_port(call.engine, call.captures.at(0), body.port);
    if (!changed) co_return engine::engine_error_response(changed.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> stop_handler(api::Call call) {
    auto stopped = co_await stop_service(call.engine, call.captures.at(0));
    if (!stopped) co_return engine::engine_error_response(stopped.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> delete_handler(api::Call call) {
    auto query = api::read_query_record<api::DeleteServiceQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto removed = co_await remove_service(call.engine, call.captures.at(0), query->delete_data);
    if (!removed) co_return engine::engine_error_response(removed.error());
    co_return api::ok_response();
}

// Keeps the data folder in every case.
asio::awaitable<api::Response> remove_handler(api::Call call) {
    auto removed = co_await remove_service(call.engine, call.captures.at(0), false);
    if (!removed) co_return engine::engine_error_response(removed.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> env_to_site_handler(api::Call call, api::SiteBody body) {
    auto write = [engine = call.engine, id = call.captures.at(0), body = std::move(body)]() mutable {
        return env_to_site(engine, std::move(id), std::move(body.site), std::move(body.database));
    };
    auto written = co_await run_blocking(std::move(write));
    if (!written || !*written) co_return engine::failed_or(written);
    co_return api::ok_response();
}

asio::awaitable<api::Response> extensions_handler(api::Call call, api::ExtensionBody body) {
    auto add = [engine = call.engine, id = call.captures.at(0), name = std::move(body.name)] {
        return add_service_extension(engine, id, name);
    };
    auto added = co_await run_blocking(std::move(add));
    if (!added || !*added) co_return engine::failed_or(added);
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/services", list_kinds_handler);
    api::add(router, api::http::verb::post, "/v1/services", api::with_body<api::AddServiceBody>(add_handler));
    router.add(api::http::verb::post, "/v1/services/{id}/start", start_handler);
    router.add(api::http::verb::post, "/v1/services/{id}/stop", stop_handler);
    api::add(router, api::http::verb::post, "/v1/services/{id}/port", api::with_body<api::PortBody>(port_handler));
    router.add(api::http::verb::delete_, "/v1/services/{id}", delete_handler);
    router.add(api::http::verb::post, "/v1/services/{id}/remove", remove_handler);
    api::add(router, api::http::verb::post, "/v1/services/{id}/env-to-site", api::with_body<api::SiteBody>(env_to_site_handler));
    api::add(router, api::http::verb::post, "/v1/services/{id}/extensions", api::with_body<api::ExtensionBody>(extensions_handler));
    add_mail_routes(router);
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    for (const auto& view : service_views(engine, config.services)) state.services.push_back(service_view_json(view));
    std::lock_guard lock(services_of(engine)->caught_mail_lock);
    for (const auto& item : services_of(engine)->caught_mail.messages)
        state.mail.push_back(codec::encode_json(item));
    state.mail_unread = services_of(engine)->caught_mail.unread;
}

} // namespace wyvel::services
