#include "core/pair/settings_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/router.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/config.hpp"
#include "core/config/pair_settings.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/pair/links/helper_link.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/relay_servers.hpp"
#include "core/sharing/sharing_settings.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::pair {

namespace {

using api::Call;
using api::Response;
using engine::EngineError;
using engine::EngineResult;

Response answer(const EngineResult<void>& result) {
    if (!result) return engine::engine_error_response(result.error());
    return api::ok_response();
}

bool key_id_looks_right(std::string_view id) {
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

asio::awaitable<EngineResult<void>> save_relay_key(std::shared_ptr<engine::Engine> engine, config::TurnKey key) {
    auto work = [engine, key] {
        return sharing::change_sharing_secrets(*engine, [&key](config::SharingSecrets& secrets) { secrets.turn_key = key; });
    };
    auto saved = co_await run_blocking(std::move(work));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    if (!*saved) co_return std::unexpected(std::move(saved->error()));
    set_relay_key_id(*engine, key.id);
    co_return EngineResult<void>{};
}

asio::awaitable<Response> relay(Call call, api::pair::TurnKeyBody body) {
    config::TurnKey key{std::string(trim_unicode_space(body.id)), std::string(trim_unicode_space(body.token))};
    if (key.id.empty() || key.token.empty())
        co_return api::error_response({"Paste both the Key ID and the Key token.", 400});
    if (!key_id_looks_right(key.id))
        co_return api::error_response({"That Key ID doesn't look right: it's letters and digits, like 3f9a…", 400});
    auto minted = co_await mint_relay_servers(key);
    if (!minted) co_return api::error_response({minted.error(), 400});
    if (minted->empty())
        co_return api::error_response({"Cloudflare gave no relay for that key. Check it in Realtime › TURN.", 400});
    auto saved = co_await save_relay_key(call.engine, std::move(key));
    if (!saved) co_return engine::engine_error_response(saved.error());
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> forget_relay(Call call) {
    auto engine = call.engine;
    auto work = [engine] {
        return sharing::change_sharing_secrets(*engine, [](config::SharingSecrets& secrets) { secrets.turn_key.reset(); });
    };
    auto removed = co_await run_blocking(std::move(work));
    if (!removed) co_return api::error_response({removed.error().message(), 500});
    if (!*removed) co_return engine::engine_error_response(removed->error());
    set_relay_key_id(*engine, std::nullopt);
    auto saved = engine::change_settings(*engine, [](config::Config& config) { config.pair->relay_every_call = false; });
    if (!saved) co_return engine::engine_error_response(saved.error());
    engine::emit_state_changed(*engine);
    co_return api::ok_response();
}

EngineResult<void> update_pair_settings(engine::Engine& engine, const config::PairSettings& settings) {
    if (settings.relay_every_call && !relay_key_id(engine))
        return std::unexpected(EngineError::invalid(
            "Relaying every call needs a TURN key. Add one in Settings › Sharing › Relay for pairing."));
    const auto before = engine::pair_snapshot(engine);
    // Saved first, then swapped in: a settings file that can't be written keeps the old settings.
    if (auto saved = engine::change_settings_checked(engine, [&settings](config::Config& config) -> EngineResult<void> {
            config.pair = settings;
            return {};
        });
        !saved)
        return saved;
    if (settings.hidden_apps != before.hidden_apps || settings.hide_wyvel != before.hide_wyvel) {
        send_to_pair_helper(engine, to_helper::Hidden{settings.hidden_apps, settings.hide_wyvel});
    }
    if (settings.microphone != before.microphone || settings.camera != before.camera) {
        send_to_pair_helper(engine, to_helper::Devices{settings.microphone, settings.camera});
    }
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<Response> settings(Call call) {
    auto body = api::read_free_json_body(call);
    if (!body) co_return std::move(body.error());
    if (!body->is_object()) co_return api::error_response({"Send the Rova settings as an object", 400});
    auto merged = nlohmann::json(codec::encode_json(engine::pair_snapshot(*call.engine)));
    for (auto& [name, value] : body->items()) merged[name] = value;
    auto read = codec::decode_json<config::PairSettings>(merged.dump());
    if (!read) co_return api::error_response({read.error().detail(), 400});
    co_return answer(update_pair_settings(*call.engine, *read));
}

asio::awaitable<Response> device(Call call, api::pair::DeviceBody body) {
    if (body.device && (body.device->id.empty() || body.device->id.size() > 512 || body.device->name.size() > 512))
        co_return api::error_response(
            {"That device's name or ID doesn't look right. Choose it again from the list.", 400});
    auto settings = engine::pair_snapshot(*call.engine);
    (body.kind == api::pair::DeviceKind::camera ? settings.camera : settings.microphone) = body.device;
    co_return answer(update_pair_settings(*call.engine, settings));
}

asio::awaitable<Response> cameras(Call call, api::pair::CamerasBody body) {
    auto settings = engine::pair_snapshot(*call.engine);
    settings.camera_layout = body.layout;
    settings.hide_own_camera = body.hide_own;
    if (auto saved = update_pair_settings(*call.engine, settings); !saved) co_return answer(saved);
    send_to_pair_helper(*call.engine, to_helper::Cameras{body.layout, body.hide_own});
    co_return api::ok_response();
}

} // namespace

void add_settings_routes(api::Router& router) {
    using api::http::verb;
    api::add(router, verb::post, "/v1/pair/relay", api::with_body<api::pair::TurnKeyBody>(relay));
    router.add(verb::delete_, "/v1/pair/relay", forget_relay);
    router.add(verb::post, "/v1/pair/settings", settings, {.json_body = true});
    api::add(router, verb::post, "/v1/pair/device", api::with_body<api::pair::DeviceBody>(device));
    api::add(router, verb::post, "/v1/pair/cameras", api::with_body<api::pair::CamerasBody>(cameras));
}

} // namespace wyvel::pair
