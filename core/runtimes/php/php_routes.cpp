#include "core/runtimes/php/php_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/error_status.hpp"
#include "core/runtimes/php/php_extensions.hpp"

namespace wyvel::runtimes::php {
namespace {

using api::Call;
using api::Response;

// Runs on the blocking pool: `php -m` may take up to five seconds.
asio::awaitable<Response> site_extensions(Call call) {
    auto check = [engine = call.engine, site = call.captures.at(0)] { return check_site_php_extensions(*engine, site); };
    auto report = co_await run_blocking(std::move(check));
    if (!report || !*report) co_return engine::failed_or(report);
    co_return api::json_response(php_extension_report_json(**report));
}

} // namespace

void add_routes(api::Router& router) { router.add(api::http::verb::get, "/v1/sites/{name}/extensions", site_extensions); }

} // namespace wyvel::runtimes::php
