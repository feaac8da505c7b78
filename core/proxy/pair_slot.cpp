#include "core/proxy/pair_slot.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/log.hpp"

#include <openssl/sha.h>

namespace wyvel::proxy {

namespace {

bool has_token(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        auto part = value.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        if (part.size() == token.size()) {
            bool same = true;
            for (std::size_t i = 0; i < part.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(part[i])) != token[i]) same = false;
            if (same) return true;
        }
        start = end + 1;
    }
    return false;
}

bool is_websocket_upgrade(const ProxyRequest& request) {
    const auto& headers = request.head.headers;
    if (!request.upgrade || request.head.method != http::verb::get) return false;
    auto upgrade = headers.find(http::field::upgrade);
    auto connection = headers.find(http::field::connection);
    auto key = headers.find(http::field::sec_websocket_key);
    auto version = headers.find(http::field::sec_websocket_version);
    return upgrade != headers.end() && has_token(upgrade->value(), "websocket") && connection != headers.end() &&
           has_token(connection->value(), "upgrade") && key != headers.end() && !key->value().empty() &&
           version != headers.end() && version->value() == "13";
}

std::string_view path_of(std::string_view target) {
    auto query = target.find('?');
    return query == std::string_view::npos ? target : target.substr(0, query);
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
    if (handler && handler->serve_link && path_of(request.head.target) == "/" && is_websocket_upgrade(request)) {
        AnswerHead head;
        head.status = 101;
        head.headers.set(http::field::upgrade, "websocket");
        head.headers.set(http::field::connection, "Upgrade");
        head.headers.set(http::field::sec_websocket_accept,
                         websocket_accept(request.head.headers[http::field::sec_websocket_key]));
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
