// The DNS server's retry route, and its item in the state record's core list.
#include "core/api/state.hpp"
#include "core/dns/routes.hpp"

#include "core/api/answers.hpp"
#include "core/config/config.hpp"
#include "core/dns/dns_status.hpp"
#include "core/engine/error_status.hpp"

namespace wyvel::dns {
namespace {


// Only the DNS server retries by itself; the request just cuts its wait short.
asio::awaitable<api::Response> retry_core(api::Call call) {
    const auto& id = call.captures.at(0);
    if (id != "dns") {
        co_return engine::engine_error_response(engine::EngineError::invalid("There's nothing to retry for " + id));
    }
    request_retry(*call.engine);
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) { router.add(api::http::verb::post, "/v1/core/{id}/retry", retry_core); }

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    state.core.push_back(dns_core_entry(engine));
}

} // namespace wyvel::dns
