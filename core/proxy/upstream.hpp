#pragma once
// Forwarding a request to an HTTP server of the site (its own process or a local port), with
// the answer streamed back and an upgraded connection carried through as a byte pipe.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace wyvel::proxy {

struct UpstreamFailure {
    std::string text;
    // Set when nothing accepted a connection on this local port.
    std::optional<std::uint16_t> refused_port;
};

// Sends `request` (head, streamed body, upgrade) to `address` and the answer to `sink`. A failure
// before the answer's head reached the sink is returned for the caller's page; after that the
// sink is left unfinished, which aborts the answer.
asio::awaitable<std::expected<void, UpstreamFailure>> proxy_http_upstream(ProxyRequest& request,
                                                                          UpstreamAddress address,
                                                                          AnswerSink& sink);

} // namespace wyvel::proxy
