#pragma once
// Forwarding a request to an HTTP server of the site (its own process or a local port), with
// the answer streamed back and an upgraded connection carried through as a byte pipe.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::proxy {

struct UpstreamFailure {
    std::string text;
    // Set when nothing accepted a connection on this local port.
    std::optional<std::uint16_t> refused_port;
    // The request's own body failed: past its limit (`text` is `body_too_large`) or the client left.
    bool request_body = false;
};

struct UpstreamLimits {
    // Per attempt on a local port; a server on one loopback family is found within it.
    std::chrono::milliseconds connect{1000};
    // For the answer's head, and then between any two pieces of its body. Long enough for slow
    // pages and quiet event streams; a server that says nothing for longer is taken as gone.
    std::chrono::milliseconds quiet{std::chrono::minutes(10)};
};

// Sends `request` (head, streamed body, upgrade) to `address` and the answer to `sink`; headers go
// as the caller set them. A failure before the answer's head reached the sink is for the caller's
// page; once `sink.head_sent()`, the sink is left unfinished, which aborts the answer. An accepted
// upgrade becomes a byte pipe that this runs until both sides have ended. Run it on a strand: it
// races timers against the upstream.
asio::awaitable<std::expected<void, UpstreamFailure>> proxy_http_upstream(ProxyRequest& request,
                                                                          UpstreamAddress address,
                                                                          AnswerSink& sink,
                                                                          UpstreamLimits limits = {});

// "nothing answers on 127.0.0.1:{port} or [::1]:{port}"
std::string nothing_answers_text(std::uint16_t port);

// A TCP connection as a byte stream; `already_read` comes out first.
std::unique_ptr<ByteStream> tcp_byte_stream(asio::ip::tcp::socket socket, std::string already_read = {});

// Copies both ways until both sides have ended (each end passed on as a half-close) or either
// fails. Nothing looks into the bytes and nothing limits how long the pipe stays idle.
asio::awaitable<void> join_byte_streams(std::unique_ptr<ByteStream> client, std::unique_ptr<ByteStream> upstream);

} // namespace wyvel::proxy
