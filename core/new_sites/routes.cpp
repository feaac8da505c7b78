#include "core/new_sites/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/error_status.hpp"
#include "core/new_sites/new_site.hpp"

namespace wyvel::new_sites {
namespace {

asio::awaitable<api::Response> post_new_site(api::Call call, NewSiteRequest request) {
    auto started = co_await new_site_request(call.engine, std::move(request));
    if (!started) co_return engine::engine_error_response(started.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> delete_new_site(api::Call call) {
    // Ending a running job's command may wait out its grace period.
    auto dismiss = [engine = call.engine, name = call.captures.at(0)] { dismiss_new_site_job(*engine, name); };
    co_await run_blocking(std::move(dismiss));
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    api::add(router, api::http::verb::post, "/v1/sites/new", api::with_body<NewSiteRequest>(post_new_site));
    router.add(api::http::verb::delete_, "/v1/sites/new/{name}", delete_new_site);
}

} // namespace wyvel::new_sites
