#pragma once
// The pair call's door on the share listener: requests for the call's tunnel host go to the
// handler the pair subsystem installs while it runs, never to a site. A websocket at "/" becomes
// a guest's link once the upgrade is answered here.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::proxy {

// The largest message a pair link takes or sends.
inline constexpr std::size_t pair_frame_limit = 256 * 1024;

struct PairLinkHandler {
    // Runs one guest's link to its end on the raw connection after the 101 answer.
    std::function<asio::awaitable<void>(std::unique_ptr<ByteStream> stream)> serve_link;
    // Any other request for the call's host (the browser page, the shared site's links); no
    // answer sends a plain 404.
    std::function<asio::awaitable<bool>(ProxyRequest& request, AnswerSink& sink)> serve_request;
    // A one-time link's token traded for a browser cookie, at most once; none when refused.
    std::function<std::optional<std::string>(std::string_view token)> open_site_link;
    // The site a browser's cookie opens now, if any.
    std::function<std::optional<std::string>(std::string_view cookie)> site_for_cookie;
};

// The host header the call's tunnel sends; none while no call is hosted.
void set_pair_tunnel_host(ProxyState& state, std::optional<std::string> host);
void set_pair_link_handler(ProxyState& state, std::shared_ptr<PairLinkHandler> handler);

// Answers a request for the pair host, whatever it is.
asio::awaitable<void> serve_pair_request(std::shared_ptr<const ProxyState> state, ProxyRequest& request,
                                         AnswerSink& sink);

// The Sec-WebSocket-Accept value for a client's key.
std::string websocket_accept(std::string_view key);

} // namespace wyvel::proxy
