#include "core/pair/pair_start.hpp"

#include "core/engine/engine.hpp"
#include "core/pair/avatars.hpp"
#include "core/pair/browser_page.hpp"
#include "core/pair/hub.hpp"
#include "core/pair/pair_state.hpp"
#include "core/proxy/pair_slot.hpp"
#include "core/sharing/sharing_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace wyvel::pair {

namespace {

// A positive number from the environment; none when unset or not one.
std::optional<std::uint64_t> env_number(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const std::string_view view(text);
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc{} || end != view.data() + view.size() || value == 0) return std::nullopt;
    return value;
}

} // namespace

void install_state(engine::Engine& engine) {
    engine.pair = make_state();
    auto& times = engine.pair->times;
    // Tests shorten the waits of links and tunnels, and a link's queue.
    if (auto ms = env_number("WYVEL_PAIR_GIVE_UP_MS")) times.give_up = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_PAIR_HELLO_MS")) times.hello = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_PAIR_SILENCE_MS")) times.silence = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_PAIR_PING_MS")) times.ping = std::chrono::milliseconds(*ms);
    if (auto ms = env_number("WYVEL_PAIR_AWAY_MS")) times.away = std::chrono::milliseconds(*ms);
    if (auto bytes = env_number("WYVEL_PAIR_LINK_QUEUE_BYTES")) times.link_queue_bytes = *bytes;
}

void start_pair(std::shared_ptr<engine::Engine> engine) {
    if (!engine->pair) return;
    set_own_avatar(*engine, read_own_avatar(engine->data_dir));
    if (auto key = sharing::read_sharing_secrets(*engine).record.turn_key) set_relay_key_id(*engine, key->id);
    if (!engine->proxy) return;
    auto handler = std::make_shared<proxy::PairLinkHandler>();
    std::weak_ptr<engine::Engine> weak = engine;
    handler->serve_link = [weak](std::unique_ptr<proxy::ByteStream> stream) {
        return serve_guest_socket(weak, std::move(stream));
    };
    handler->serve_request = [weak](proxy::ProxyRequest& request, proxy::AnswerSink& sink) {
        return serve_browser_page(weak, request, sink);
    };
    proxy::set_pair_link_handler(*engine->proxy, std::move(handler));
}

} // namespace wyvel::pair
