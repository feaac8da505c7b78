// The daemon's own routes: liveness, stopping, the event stream, the state record and the settings
// the app's screens change.
#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/error_status.hpp"
#include "core/api/event_stream.hpp"
#include "core/api/routes.hpp"
#include "core/api/state.hpp"
#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/ca/trust_marker.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine.hpp"
#include "core/ports/setup_checks.hpp"

#include <algorithm>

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

asio::awaitable<Response> state_handler(Call call) {
    auto build = [engine = call.engine] { return write_daemon_state(state_snapshot(*engine)); };
    auto state = co_await run_blocking(std::move(build));
    if (!state) co_return error_response({state.error().message(), 500});
    co_return json_response(*state);
}

asio::awaitable<Response> preferences_handler(Call call, config::Preferences body) {
    auto changed = engine::change_settings(*call.engine, [&body](config::Config& config) {
        // Order, groups and pins change through their own routes.
        body.site_order = std::move(config.preferences.site_order);
        body.site_groups = std::move(config.preferences.site_groups);
        body.pinned_sites = std::move(config.preferences.pinned_sites);
        config.preferences = std::move(body);
    });
    if (!changed) co_return engine_error_response(changed.error());
    engine::emit_state_changed(*call.engine);
    co_return ok_response();
}

void set_given(bool& setting, const std::optional<bool>& change) {
    if (change) setting = *change;
}

asio::awaitable<Response> features_handler(Call call, FeaturesChange body) {
    auto changed = engine::change_settings(*call.engine, [&body](config::Config& config) {
        auto& f = config.features;
        set_given(f.debug, body.debug);
        set_given(f.webhooks, body.webhooks);
        set_given(f.pair, body.pair);
        set_given(f.tasks, body.tasks);
        set_given(f.chat, body.chat);
        set_given(f.backups, body.backups);
        set_given(f.chosen, body.chosen);
    });
    if (!changed) co_return engine_error_response(changed.error());
    const auto features = engine::config_snapshot(*call.engine).features;
    // Stopping and resuming the webhook routes waits for the webhooks subsystem.
    engine::emit_state_changed(*call.engine);
    co_return json_response(codec::encode_json(features));
}

asio::awaitable<Response> pinned_handler(Call call, PinnedBody body) {
    if (body.pinned && !engine::site_exists(*call.engine, body.site)) {
        co_return engine_error_response(engine::EngineError::no_site(body.site));
    }
    auto changed = engine::change_settings(*call.engine, [&body](config::Config& config) {
        auto& pins = config.preferences.pinned_sites;
        std::erase(pins, body.site);
        if (body.pinned) pins.push_back(body.site);
    });
    if (!changed) co_return engine_error_response(changed.error());
    engine::emit_state_changed(*call.engine);
    const auto pins = engine::config_snapshot(*call.engine).preferences.pinned_sites;
    co_return json_response(nlohmann::ordered_json{{"pinnedSites", pins}});
}

// Per-site traffic comes with the sites and traffic subsystems; with no sites the list is empty.
asio::awaitable<Response> overview_handler(Call) { co_return json_response(nlohmann::ordered_json::array()); }

// The settings' DNS port, not one given in the environment at start: set-up is about the settings.
asio::awaitable<Response> setup_ports_handler(Call call) {
    const std::uint16_t dns_port = engine::config_snapshot(*call.engine).ports.dns;
    auto check = [dns_port] { return ports::setup_port_checks(dns_port); };
    auto rows = co_await run_blocking(std::move(check));
    if (!rows) co_return json_response(nlohmann::ordered_json::array());
    co_return json_response(codec::encode_json(*rows));
}

// The certificate text exactly as loaded: the same bytes the trust marker hashes.
asio::awaitable<Response> ca_handler(Call call) {
    if (!call.engine->ca) co_return error_response({"the certificate authority isn't loaded", 500});
    co_return plain_response(http::status::ok, call.engine->ca->ca_pem);
}

// A marker that can't be written is reported: the app would otherwise take set-up as done while
// the daemon still asks for it.
asio::awaitable<Response> trust_handler(Call call, EnabledBody body) {
    if (!call.engine->ca) co_return error_response({"the certificate authority isn't loaded", 500});
    auto mark = [engine = call.engine, enabled = body.enabled] {
        return ca::mark_ca_trusted(engine->data_dir / "ca", engine->ca->ca_pem, enabled);
    };
    auto marked = co_await run_blocking(std::move(mark));
    engine::emit_state_changed(*call.engine);
    if (!marked) co_return error_response({marked.error().message(), 500});
    co_return ok_response();
}

} // namespace

void add_system_routes(Router& router) {
    router.add(http::verb::get, "/v1/health", health);
    router.add(http::verb::post, "/v1/shutdown", shutdown);
    router.add(http::verb::get, "/v1/events", events_handler);
    router.add(http::verb::get, "/v1/state", state_handler);
    router.add(http::verb::get, "/v1/overview", overview_handler);
    add(router, http::verb::post, "/v1/preferences", with_body<config::Preferences>(preferences_handler));
    add(router, http::verb::post, "/v1/features", with_body<FeaturesChange>(features_handler));
    add(router, http::verb::post, "/v1/preferences/pinned", with_body<PinnedBody>(pinned_handler));
    router.add(http::verb::get, "/v1/setup/ports", setup_ports_handler);
    router.add(http::verb::get, "/v1/ca", ca_handler);
    add(router, http::verb::post, "/v1/setup/trust", with_body<EnabledBody>(trust_handler));
}

} // namespace wyvel::api
