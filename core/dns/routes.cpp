// The DNS server's retry route, and its item in the state record's core list.
#include "core/api/state.hpp"
#include "core/dns/routes.hpp"

#include "core/api/answers.hpp"
#include "core/config/config.hpp"
#include "core/api/records/port_records.hpp"
#include "core/codec/json_codec.hpp"
#include "core/dns/dns_move.hpp"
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

// Set-up asks before it turns on a resolver that takes port 53; Remove gives the port back.
asio::awaitable<api::Response> free_dns_port(api::Call call) {
    auto freed = co_await free_port_53(call.engine);
    if (!freed) co_return engine::engine_error_response(freed.error());
    co_return api::json_response(codec::encode_json(api::DnsPortAnswer{freed->port, freed->moved}));
}

asio::awaitable<api::Response> restore_dns_port_route(api::Call call) {
    auto port = co_await restore_dns_port(call.engine);
    if (!port) co_return engine::engine_error_response(port.error());
    co_return api::json_response(codec::encode_json(api::DnsPortAnswer{*port, false}));
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::post, "/v1/core/{id}/retry", retry_core);
    router.add(api::http::verb::post, "/v1/setup/dns-port", free_dns_port);
    router.add(api::http::verb::delete_, "/v1/setup/dns-port", restore_dns_port_route);
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    state.core.push_back(dns_core_entry(engine));
}

} // namespace wyvel::dns
