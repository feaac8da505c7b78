#include "core/pair/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/router.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/base/log.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/pair/avatars.hpp"
#include "core/pair/camera_and_mic.hpp"
#include "core/pair/shared/control.hpp"
#include "core/pair/links/helper_link.hpp"
#include "core/pair/hosting.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/guests/joining.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/settings_routes.hpp"
#include "core/pair/shared/shared_terminal.hpp"
#include "core/pair/shared/shared_windows.hpp"
#include "core/pair/shared/site_share.hpp"

#include <fmt/format.h>

namespace wyvel::pair {

namespace {

using api::Call;
using api::Response;
using engine::engine_error_response;

struct StartBody {
    bool share = false;
};
BOOST_DESCRIBE_STRUCT(StartBody, (), (share))

Response answer(const engine::EngineResult<void>& result) {
    if (!result) return engine_error_response(result.error());
    return api::ok_response();
}

// A number from the path, or the route layer's refusal naming its type.
template <class N>
std::expected<N, Response> path_number(const Call& call, std::string_view type) {
    const auto& text = call.captures.at(0);
    auto parsed = parse_unsigned_decimal(text, std::numeric_limits<N>::max());
    if (!parsed || text.starts_with('+'))
        return std::unexpected(
            api::error_response({fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", text, type), 400}));
    return static_cast<N>(*parsed);
}

asio::awaitable<Response> start(Call call) {
    bool share = false;
    const auto& body = call.request.body();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto read = codec::decode_json<StartBody>(body);
        if (!read)
            co_return api::error_response(
                {fmt::format("Send {{\"share\": true}} or nothing to start a call ({}).", read.error().detail()), 400});
        share = read->share;
    }
    co_return answer(co_await start_pair_call(call.engine, share));
}

asio::awaitable<Response> join(Call call, api::pair::InviteBody body) {
    co_return answer(join_pair_call(call.engine, body.invite));
}

asio::awaitable<Response> share(Call call, api::pair::TerminalBody body) {
    co_return answer(share_terminal(call.engine, body.id));
}

asio::awaitable<Response> share_site(Call call, api::SiteBody body) {
    co_return answer(share_site_with_call(*call.engine, std::move(body.site)));
}

asio::awaitable<Response> unshare_site(Call call) { co_return answer(stop_site_share(*call.engine)); }

asio::awaitable<Response> open_site(Call call) {
    auto url = co_await open_shared_site(call.engine);
    if (!url) co_return engine_error_response(url.error());
    co_return api::json_response(nlohmann::ordered_json{{"url", *url}});
}

asio::awaitable<Response> unshare(Call call) { co_return answer(stop_terminal_share(*call.engine)); }

asio::awaitable<Response> terminal_output(Call call) {
    auto output = shared_terminal_output(*call.engine);
    if (!output) co_return engine_error_response(output.error());
    nlohmann::ordered_json body = {{"data", base64_encode(output->first)}, {"seq", output->second}};
    co_return api::json_response(body);
}

nlohmann::ordered_json avatar_answer(const std::optional<std::string>& avatar) {
    return {{"avatar", avatar ? nlohmann::ordered_json("data:image/jpeg;base64," + *avatar) : nlohmann::ordered_json()}};
}

asio::awaitable<Response> set_avatar(Call call, api::pair::AvatarBody body) {
    auto picture = base64_decode_strict(body.data);
    if (!picture) co_return api::error_response({"Send the picture as base64: " + picture.error(), 400});
    auto engine = call.engine;
    auto work = [engine, bytes = std::move(*picture)] {
        return save_own_avatar(bytes, data_dir_of(*engine));
    };
    auto saved = co_await run_blocking(std::move(work));
    if (!saved) co_return api::error_response({saved.error().message(), 500});
    if (!*saved) co_return engine_error_response(saved->error());
    const auto text = base64_encode(**saved);
    set_own_avatar(*engine, text);
    log::info("wyvel::pair", "pair avatar saved", {{"bytes", std::to_string((*saved)->size())}});
    engine::emit_state_changed(*engine);
    co_return api::json_response(avatar_answer(text));
}

asio::awaitable<Response> get_avatar(Call call) { co_return api::json_response(avatar_answer(own_avatar(*call.engine))); }

asio::awaitable<Response> remove_avatar(Call call) {
    auto engine = call.engine;
    auto work = [engine] { return remove_own_avatar(data_dir_of(*engine)); };
    auto removed = co_await run_blocking(std::move(work));
    if (!removed) co_return api::error_response({removed.error().message(), 500});
    if (!*removed) co_return engine_error_response(removed->error());
    set_own_avatar(*engine, std::nullopt);
    engine::emit_state_changed(*engine);
    co_return api::ok_response();
}

asio::awaitable<Response> ask(Call call, api::pair::AskForBody body) {
    auto id = path_number<std::uint8_t>(call, "u8");
    if (!id) co_return std::move(id.error());
    co_return answer(ask_person(*call.engine, *id, body.what));
}

asio::awaitable<Response> answer_route(Call call, api::pair::AnswerBody body) {
    auto id = path_number<std::uint8_t>(call, "u8");
    if (!id) co_return std::move(id.error());
    co_return answer(answer_ask(*call.engine, *id, body.what, body.yes));
}

asio::awaitable<Response> control(Call call) {
    auto id = path_number<std::uint8_t>(call, "u8");
    if (!id) co_return std::move(id.error());
    co_return answer(give_control(*call.engine, *id));
}

asio::awaitable<Response> take_back(Call call) { co_return answer(take_back_control(*call.engine)); }

asio::awaitable<Response> ask_control(Call call) { co_return answer(ask_for_control(*call.engine)); }

asio::awaitable<Response> share_screen(Call call, api::pair::OnBody body) {
    co_return answer(set_host_sharing(*call.engine, body.on));
}

asio::awaitable<Response> share_back(Call call) { co_return answer(set_host_sharing(*call.engine, true)); }

asio::awaitable<Response> let_share(Call call) {
    auto id = path_number<std::uint8_t>(call, "u8");
    if (!id) co_return std::move(id.error());
    co_return answer(let_person_share(*call.engine, *id));
}

asio::awaitable<Response> ask_share(Call call, api::pair::AskBody body) {
    co_return answer(ask_to_share(*call.engine, body.ask));
}

asio::awaitable<Response> stop_sharing(Call call) { co_return answer(stop_own_share(*call.engine)); }

asio::awaitable<Response> draw(Call call, api::pair::OnBody body) { co_return answer(set_drawing(*call.engine, body.on)); }

asio::awaitable<Response> clear(Call call) { co_return answer(clear_marks(*call.engine)); }

asio::awaitable<Response> camera(Call call, api::pair::OnBody body) { co_return answer(set_camera(*call.engine, body.on)); }

asio::awaitable<Response> mute(Call call, api::pair::MuteBody body) {
    co_return answer(set_muted(*call.engine, body.muted));
}

asio::awaitable<Response> muted_hint_done(Call call) {
    clear_muted_hint(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> pick(Call call, api::pair::OnBody body) { co_return answer(pick_window(*call.engine, body.on)); }

asio::awaitable<Response> window_shown(Call call, api::pair::ShownBody body) {
    auto id = path_number<std::uint64_t>(call, "u64");
    if (!id) co_return std::move(id.error());
    co_return answer(set_window_shown(*call.engine, *id, body.shown));
}

asio::awaitable<Response> sources(Call call) {
    auto listed = co_await list_share_sources(call.engine);
    if (!listed) co_return engine_error_response(listed.error());
    co_return api::json_response(codec::encode_json(*listed));
}

asio::awaitable<Response> source(Call call, api::pair::SourceBody body) {
    co_return answer(use_share_source(*call.engine, body.source));
}

asio::awaitable<Response> terminal_keys(Call call, api::pair::KeysBody body) {
    co_return answer(give_terminal_keys(*call.engine, body.peer));
}

asio::awaitable<Response> terminal_input(Call call, api::InputBody body) {
    auto bytes = base64_decode_strict(body.data);
    if (!bytes) co_return api::error_response({"Send the input as base64: " + bytes.error(), 400});
    co_return answer(type_in_shared_terminal(*call.engine, *bytes));
}

asio::awaitable<Response> end(Call call) { co_return answer(co_await end_pair_call(call.engine)); }

asio::awaitable<Response> invite(Call call) { co_return answer(new_invite(*call.engine)); }

asio::awaitable<Response> admit(Call call) {
    auto id = path_number<std::uint32_t>(call, "u32");
    if (!id) co_return std::move(id.error());
    co_return answer(admit_guest(*call.engine, *id));
}

asio::awaitable<Response> turn_away(Call call) {
    auto id = path_number<std::uint32_t>(call, "u32");
    if (!id) co_return std::move(id.error());
    co_return answer(turn_away_guest(*call.engine, *id));
}

asio::awaitable<Response> remove(Call call) {
    auto id = path_number<std::uint8_t>(call, "u8");
    if (!id) co_return std::move(id.error());
    co_return answer(remove_person(*call.engine, *id));
}

// The helper's websocket: the upgrade hands the connection over to the helper link.
asio::awaitable<Response> helper(Call call) {
    if (!api::is_websocket_upgrade(call.request))
        co_return api::error_response({"Open /v1/pair/helper as a websocket.", 400});
    Response response;
    auto engine = call.engine;
    response.websocket = [engine](std::unique_ptr<api::WebSocketLink> link) {
        return pair_helper_socket(engine, std::move(link));
    };
    co_return response;
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::post, "/v1/pair/start", start);
    router.add(verb::post, "/v1/pair/end", end);
    api::add(router, verb::post, "/v1/pair/join", api::with_body<api::pair::InviteBody>(join));
    router.add(verb::post, "/v1/pair/invite", invite);
    router.add(verb::post, "/v1/pair/knocks/{id}/admit", admit);
    router.add(verb::post, "/v1/pair/knocks/{id}/turn-away", turn_away);
    router.add(verb::post, "/v1/pair/people/{id}/remove", remove);
    router.add(verb::get, "/v1/pair/helper", helper);
    router.add(verb::post, "/v1/pair/people/{id}/control", control);
    router.add(verb::post, "/v1/pair/take-back", take_back);
    router.add(verb::post, "/v1/pair/ask-control", ask_control);
    api::add(router, verb::post, "/v1/pair/share", api::with_body<api::pair::OnBody>(share_screen));
    router.add(verb::post, "/v1/pair/share-back", share_back);
    router.add(verb::post, "/v1/pair/people/{id}/share", let_share);
    api::add(router, verb::post, "/v1/pair/ask-share", api::with_body<api::pair::AskBody>(ask_share));
    router.add(verb::post, "/v1/pair/stop-sharing", stop_sharing);
    api::add(router, verb::post, "/v1/pair/draw", api::with_body<api::pair::OnBody>(draw));
    router.add(verb::post, "/v1/pair/clear-marks", clear);
    api::add(router, verb::post, "/v1/pair/camera", api::with_body<api::pair::OnBody>(camera));
    api::add(router, verb::post, "/v1/pair/mute", api::with_body<api::pair::MuteBody>(mute));
    router.add(verb::post, "/v1/pair/muted-hint/done", muted_hint_done);
    api::add(router, verb::post, "/v1/pair/windows/pick", api::with_body<api::pair::OnBody>(pick));
    api::add(router, verb::post, "/v1/pair/windows/{id}", api::with_body<api::pair::ShownBody>(window_shown));
    api::add(router, verb::post, "/v1/pair/source", api::with_body<api::pair::SourceBody>(source));
    router.add(verb::get, "/v1/pair/sources", sources);
    api::add(router, verb::post, "/v1/pair/people/{id}/ask", api::with_body<api::pair::AskForBody>(ask));
    api::add(router, verb::post, "/v1/pair/asks/{id}/answer", api::with_body<api::pair::AnswerBody>(answer_route));
    // A 10 MiB picture as base64, in its JSON object; reading it takes the same limit.
    constexpr api::RouteOptions picture{.body_limit = 14'046'548};
    api::add(router, verb::post, "/v1/pair/avatar", api::with_body<api::pair::AvatarBody>(set_avatar, picture));
    router.add(verb::get, "/v1/pair/avatar", get_avatar, picture);
    router.add(verb::delete_, "/v1/pair/avatar", remove_avatar);
    api::add(router, verb::post, "/v1/pair/terminal", api::with_body<api::pair::TerminalBody>(share));
    router.add(verb::delete_, "/v1/pair/terminal", unshare);
    router.add(verb::get, "/v1/pair/terminal/output", terminal_output);
    api::add(router, verb::post, "/v1/pair/terminal/keys", api::with_body<api::pair::KeysBody>(terminal_keys));
    api::add(router, verb::post, "/v1/pair/terminal/input", api::with_body<api::InputBody>(terminal_input));
    api::add(router, verb::post, "/v1/pair/site", api::with_body<api::SiteBody>(share_site));
    router.add(verb::delete_, "/v1/pair/site", unshare_site);
    router.add(verb::post, "/v1/pair/site/open", open_site);
    add_settings_routes(router);
}

} // namespace wyvel::pair
