// Routes of services and runtimes; each arrives with its feature.
#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/error_status.hpp"
#include "core/api/routes.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/services/add_service.hpp"
#include "core/services/env_to_site.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/service_control.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

// POST /v1/services: the kind to add; the version and the port are chosen when absent.
struct AddServiceBody {
    std::string kind;
    std::optional<std::string> version;
    std::optional<std::uint16_t> port;
};
BOOST_DESCRIBE_STRUCT(AddServiceBody, (), (kind, version, port))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::AddServiceBody> {
    static constexpr FieldOption fields[] = {{.member = "kind", .required = true}};
};

namespace wyvel::api {
namespace {

asio::awaitable<Response> list_kinds_handler(Call call) {
    auto build = [engine = call.engine] {
        return services::service_kinds_json(services::addable_service_kinds(*engine));
    };
    auto kinds = co_await run_blocking(std::move(build));
    if (!kinds) co_return error_response({kinds.error().message(), 500});
    co_return json_response(*kinds);
}

asio::awaitable<Response> add_handler(Call call, AddServiceBody body) {
    auto add = [engine = call.engine, body = std::move(body)]() mutable {
        return services::add_service(engine, std::move(body.kind), std::move(body.version), body.port);
    };
    auto added = co_await run_blocking(std::move(add));
    if (!added || !*added) co_return failed_or(added);
    nlohmann::ordered_json answer{{"id", **added}, {"ok", true}};
    co_return json_response(answer);
}

// Answers once the start is under way; the state event tells how it ends.
asio::awaitable<Response> start_handler(Call call) {
    auto start = [engine = call.engine, id = call.captures.at(0)]() -> engine::EngineResult<void> {
        auto job = services::start_service(engine, id);
        if (!job) return std::unexpected(std::move(job.error()));
        return {};
    };
    auto started = co_await run_blocking(std::move(start));
    if (!started || !*started) co_return failed_or(started);
    co_return ok_response();
}

asio::awaitable<Response> stop_handler(Call call) {
    auto stopped = co_await services::stop_service(call.engine, call.captures.at(0));
    if (!stopped) co_return engine_error_response(stopped.error());
    co_return ok_response();
}

asio::awaitable<Response> env_to_site_handler(Call call, SiteBody body) {
    auto write = [engine = call.engine, id = call.captures.at(0), body = std::move(body)]() mutable {
        return services::env_to_site(engine, std::move(id), std::move(body.site), std::move(body.database));
    };
    auto written = co_await run_blocking(std::move(write));
    if (!written || !*written) co_return failed_or(written);
    co_return ok_response();
}

} // namespace

void add_service_routes(Router& router) {
    router.add(http::verb::get, "/v1/services", list_kinds_handler);
    add(router, http::verb::post, "/v1/services", with_body<AddServiceBody>(add_handler));
    router.add(http::verb::post, "/v1/services/{id}/start", start_handler);
    router.add(http::verb::post, "/v1/services/{id}/stop", stop_handler);
    add(router, http::verb::post, "/v1/services/{id}/env-to-site", with_body<SiteBody>(env_to_site_handler));
}

} // namespace wyvel::api
