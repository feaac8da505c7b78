#include "core/pair/pair_start.hpp"

#include "core/engine/engine_access.hpp"
#include "core/engine/env_periods.hpp"
#include "core/pair/avatars.hpp"
#include "core/pair/browser/browser_page.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/shared/site_share.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/sharing/sharing_settings.hpp"

namespace wyvel::pair {

void install_state(engine::Engine& engine) {
    pair_of(engine) = make_state();
    auto& times = pair_of(engine)->times;
    // Tests shorten the waits of links and tunnels, and a link's queue.
    if (auto ms = engine::env_ms("WYVEL_PAIR_GIVE_UP_MS")) times.give_up = *ms;
    if (auto ms = engine::env_ms("WYVEL_PAIR_HELLO_MS")) times.hello = *ms;
    if (auto ms = engine::env_ms("WYVEL_PAIR_SILENCE_MS")) times.silence = *ms;
    if (auto ms = engine::env_ms("WYVEL_PAIR_PING_MS")) times.ping = *ms;
    if (auto ms = engine::env_ms("WYVEL_PAIR_AWAY_MS")) times.away = *ms;
    // A byte count read the same way.
    if (auto bytes = engine::env_ms("WYVEL_PAIR_LINK_QUEUE_BYTES")) times.link_queue_bytes = bytes->count();
}

void start_pair(std::shared_ptr<engine::Engine> engine) {
    if (!pair_of(*engine)) return;
    set_own_avatar(*engine, read_own_avatar(data_dir_of(*engine)));
    if (auto key = sharing::read_sharing_secrets(*engine).record.turn_key) set_relay_key_id(*engine, key->id);
    if (!proxy_of(*engine)) return;
    auto handler = std::make_shared<proxy::PairLinkHandler>();
    std::weak_ptr<engine::Engine> weak = engine;
    handler->serve_link = [weak](std::unique_ptr<proxy::ByteStream> stream) {
        return serve_guest_socket(weak, std::move(stream));
    };
    handler->serve_request = [weak](proxy::ProxyRequest& request, proxy::AnswerSink& sink) {
        return serve_browser_page(weak, request, sink);
    };
    handler->open_site_link = [weak](std::string_view token) -> std::optional<std::string> {
        auto engine = weak.lock();
        return engine ? open_site_link(*engine, token) : std::nullopt;
    };
    handler->site_for_cookie = [weak](std::string_view cookie) -> std::optional<std::string> {
        auto engine = weak.lock();
        return engine ? site_for_cookie(*engine, cookie) : std::nullopt;
    };
    proxy::set_pair_link_handler(*proxy_of(*engine), std::move(handler));
}

} // namespace wyvel::pair
