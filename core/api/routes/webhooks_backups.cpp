// Routes of webhooks and backups; each arrives with its feature.
#include "core/api/answers.hpp"
#include "core/api/error_status.hpp"
#include "core/api/routes.hpp"
#include "core/engine/engine.hpp"

namespace wyvel::api {
namespace {

// Only the DNS server retries by itself; the request just cuts its wait short.
asio::awaitable<Response> retry_core(Call call) {
    const auto& id = call.captures.at(0);
    if (id != "dns") {
        co_return engine_error_response(engine::EngineError::invalid("There's nothing to retry for " + id));
    }
    call.engine->dns_retry.fire();
    co_return ok_response();
}

} // namespace

void add_webhook_backup_routes(Router& router) { router.add(http::verb::post, "/v1/core/{id}/retry", retry_core); }

} // namespace wyvel::api
