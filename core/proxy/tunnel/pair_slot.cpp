#include "core/proxy/tunnel/pair_slot.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/log.hpp"

#include <openssl/sha.h>

namespace wyvel::proxy {

namespace {

// Only the upgrade header counts: "websocket" in any letter case, nothing around it.
bool asks_for_websocket(const ProxyRequest& request) {
    auto upgrade = request.head.headers.find(http::field::upgrade);
    if (upgrade == request.head.headers.end()) return false;
    const std::string_view value = upgrade->value();
    if (value.size() != 9) return false;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != "websocket"[i]) return false;
    return true;
}

} // namespace

void set_pair_tunnel_host(ProxyState& state, std::optional<std::string> host) {
    if (host)
        for (auto& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    state.pair_host.set(std::move(host));
}

void set_pair_link_handler(ProxyState& state, std::shared_ptr<PairLinkHandler> handler) {
    state.pair_links.set(std::move(handler));
}

std::string websocket_accept(std::string_view key) {
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

asio::awaitable<void> serve_pair_request(std::shared_ptr<const ProxyState> state, ProxyRequest& request,
                                         AnswerSink& sink) {
    auto handler = state->pair_links.get();
    if (asks_for_websocket(request)) {
        auto key = request.head.headers.find(http::field::sec_websocket_key);
        if (!handler || !handler->serve_link || key == request.head.headers.end() || !request.upgrade) {
            AnswerHead refused;
            refused.status = 400;
            co_await send_answer(sink, std::move(refused), "Not a Rova request.");
            co_return;
        }
        AnswerHead head;
        head.status = 101;
        head.headers.set(http::field::upgrade, "websocket");
        head.headers.set(http::field::connection, "Upgrade");
        head.headers.set(http::field::sec_websocket_accept, websocket_accept(key->value()));
        if (auto sent = co_await sink.head(std::move(head)); !sent) co_return;
        auto stream = request.upgrade->take();
        if (!stream) {
            log::debug("wyvel::pair", "pair link upgrade failed", {{"error", stream.error().message()}});
            co_return;
        }
        co_await handler->serve_link(std::move(*stream));
        co_return;
    }
    if (handler && handler->serve_request) {
        const bool answered = co_await handler->serve_request(request, sink);
        if (answered) co_return;
    }
    AnswerHead missing;
    missing.status = 404;
    missing.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    co_await send_answer(sink, std::move(missing), "Not found\n");
}

} // namespace wyvel::proxy
