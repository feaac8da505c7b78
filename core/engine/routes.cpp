// The daemon's own routes: liveness, stopping, the event stream, the state record and the settings
// the app's screens change.
#include "core/config/app_settings.hpp"
#include "core/engine/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/api/state.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text/version.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/settings_reads.hpp"

namespace wyvel::engine {
namespace {


asio::awaitable<api::Response> health(api::Call) {
    nlohmann::ordered_json body{{"ok", true}, {"version", std::string(version())}};
    co_return api::json_response(body);
}

asio::awaitable<api::Response> shutdown(api::Call call) {
    call.engine->shutdown.notify_one();
    co_return api::ok_response();
}

asio::awaitable<api::Response> events_handler(api::Call call) {
    co_return api::serve_event_stream(call.engine->events->subscribe());
}

asio::awaitable<api::Response> state_handler(api::Call call, std::shared_ptr<const StateMembers> members,
                                             std::shared_ptr<SharedBuilds> builds,
                                             std::shared_ptr<api::StateTexts> texts) {
    auto build = [engine = call.engine, members, builds, texts] {
        return builds->text([&] { return texts->write(state_snapshot(*engine, *members)); });
    };
    auto state = co_await run_blocking(std::move(build));
    if (!state) co_return api::error_response({state.error().message(), 500});
    co_return api::json_text(api::http::status::ok, std::move(*state));
}

asio::awaitable<api::Response> preferences_handler(api::Call call, config::Preferences body) {
    auto changed = change_settings(*call.engine, [&body](config::Config& config) {
        // Order, groups and pins change through their own routes.
        body.site_order = std::move(config.preferences->site_order);
        body.site_groups = std::move(config.preferences->site_groups);
        body.pinned_sites = std::move(config.preferences->pinned_sites);
        config.preferences = std::move(body);
    });
    if (!changed) co_return engine_error_response(changed.error());
    emit_state_changed(*call.engine);
    co_return api::ok_response();
}

void set_given(bool& setting, const std::optional<bool>& change) {
    if (change) setting = *change;
}

asio::awaitable<api::Response> features_handler(api::Call call, api::FeaturesChange body) {
    auto changed = change_settings(*call.engine, [&body](config::Config& config) {
        auto& f = config.features;
        set_given(f->debug, body.debug);
        set_given(f->webhooks, body.webhooks);
        set_given(f->pair, body.pair);
        set_given(f->tasks, body.tasks);
        set_given(f->chat, body.chat);
        set_given(f->backups, body.backups);
        set_given(f->chosen, body.chosen);
    });
    if (!changed) co_return engine_error_response(changed.error());
    const auto features = features_snapshot(*call.engine);
    // Webhooks come down when they are turned off and back up when they are turned on.
    if (call.engine->features_changed) co_await call.engine->features_changed();
    emit_state_changed(*call.engine);
    co_return api::json_response(codec::encode_json(features));
}

// Per-site traffic comes with the sites and traffic subsystems; with no sites the list is empty.
} // namespace

void add_routes(api::Router& router, StateMembers members) {
    auto shared = std::make_shared<const StateMembers>(std::move(members));
    auto builds = std::make_shared<SharedBuilds>();
    auto texts = std::make_shared<api::StateTexts>();
    auto state = [shared, builds, texts](api::Call call) {
        return state_handler(std::move(call), shared, builds, texts);
    };
    router.add(api::http::verb::get, "/v1/health", health);
    router.add(api::http::verb::post, "/v1/shutdown", shutdown);
    router.add(api::http::verb::get, "/v1/events", events_handler);
    router.add(api::http::verb::get, "/v1/state", state);
    api::add(router, api::http::verb::post, "/v1/preferences", api::with_body<config::Preferences>(preferences_handler));
    api::add(router, api::http::verb::post, "/v1/features", api::with_body<api::FeaturesChange>(features_handler));
}

} // namespace wyvel::engine
