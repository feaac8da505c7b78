// Set-up: the certificate authority to trust and the ports the daemon needs.
#include "core/ca/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/state.hpp"
#include "core/base/runtime.hpp"
#include "core/ca/local_ca.hpp"
#include "core/ca/trust_marker.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/ports/setup_checks.hpp"
#include "core/engine/site_url.hpp"

namespace wyvel::ca {
namespace {

// The ports this daemon uses, also when it was started on others than the settings': a check of
// ports nobody uses would call them free while the daemon runs elsewhere. A proxy that fell back
// still wants the ports it asked for.
asio::awaitable<api::Response> setup_ports_handler(api::Call call) {
    const auto settings = engine::config_snapshot(*call.engine);
    const auto listening = engine::listening_snapshot(*call.engine);
    const auto used = engine::site_ports(*call.engine);
    const std::uint16_t dns_port = listening.dns != 0 ? listening.dns : settings.ports->dns;
    const std::uint16_t http_port = listening.fallback ? settings.ports->http : used.http;
    const std::uint16_t https_port = listening.fallback ? settings.ports->https : used.https;
    auto check = [dns_port, http_port, https_port] { return ports::setup_port_checks(dns_port, http_port, https_port); };
    auto rows = co_await run_blocking(std::move(check));
    if (!rows) co_return api::json_response(nlohmann::ordered_json::array());
    co_return api::json_response(codec::encode_json(*rows));
}

// The certificate text exactly as loaded: the same bytes the trust marker hashes.
asio::awaitable<api::Response> ca_handler(api::Call call) {
    if (!ca_of(*call.engine)) co_return api::error_response({"the certificate authority isn't loaded", 500});
    co_return api::plain_response(api::http::status::ok, ca_of(*call.engine)->ca_pem);
}

// A marker that can't be written is reported: the app would otherwise take set-up as done while
// the daemon still asks for it.
asio::awaitable<api::Response> trust_handler(api::Call call, api::EnabledBody body) {
    if (!ca_of(*call.engine)) co_return api::error_response({"the certificate authority isn't loaded", 500});
    auto mark = [engine = call.engine, enabled = body.enabled] {
        return mark_ca_trusted(data_dir_of(*engine) / "ca", ca_of(*engine)->ca_pem, enabled);
    };
    auto marked = co_await run_blocking(std::move(mark));
    engine::emit_state_changed(*call.engine);
    if (!marked) co_return api::error_response({marked.error().message(), 500});
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(api::http::verb::get, "/v1/setup/ports", setup_ports_handler);
    router.add(api::http::verb::get, "/v1/ca", ca_handler);
    api::add(router, api::http::verb::post, "/v1/setup/trust", api::with_body<api::EnabledBody>(trust_handler));
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    const auto listening = engine::listening_snapshot(engine);
    const auto ports = engine::site_ports(engine);
    // Each lack is told apart, so a client can say what to do about it.
    auto& setup = state.setup;
    setup.ports_fallback = listening.fallback;
    setup.http_port = ports.http;
    setup.https_port = ports.https;
    setup.dns_port = listening.dns != 0 ? listening.dns : config.ports->dns;
    setup.tld = config.tld;
    setup.dns_via = ports::dns_rule_in_place(config.tld, setup.dns_port);
    setup.dns_rule = setup.dns_via != api::DnsVia::none;
    setup.ca_trusted = ca_of(engine) && ca_is_trusted(data_dir_of(engine) / "ca", ca_of(engine)->ca_pem);
    setup.ports_allowed = ports::bind_capability_set();
    state.setup_needed = setup.ports_fallback || !(setup.dns_rule && setup.ca_trusted);
    state.core.push_back(
        api::CoreService{.id = "ca", .label = "Certificates", .detail = "Quenlo CA", .state = "running", .problem = {}});
}

} // namespace wyvel::ca
