#pragma once
// The outgoing HTTP(S) client of downloads and outside services: GET and HEAD, redirects followed
// under one rule, the body streamed to the caller chunk by chunk. HTTPS checks the server against a trust bundle, with SNI and the host
// name. Each transfer runs on a thread of its own, so the callbacks are called from that thread
// while the awaiting coroutine is suspended.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::downloads {

namespace asio = boost::asio;

inline constexpr std::uint64_t max_listing_bytes = 1024 * 1024;

struct HttpClient {
    std::filesystem::path ca_bundle; // empty: the system's trust store
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(20)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(60)}; // each wait for data
    // Zero: none. A large download that keeps receiving is never cut off by time.
    std::chrono::milliseconds total_timeout{0};
    std::uint64_t max_download_bytes = std::uint64_t{64} * 1024 * 1024 * 1024;
    std::string user_agent; // empty: "Quenlo/{version}"
};

// The client of one operation (a download with its checksum or signature fetches). Proxies come
// from the environment (libcurl reads `http_proxy` in lower case only); loopback never goes
// through one.
HttpClient http_client();

inline constexpr std::string_view refused_redirect_text = "refused a redirect: too many, or from HTTPS to plain HTTP";

// Whether a redirect to `target` may be followed after `visited` (the first URL at its head): at
// most nine redirects, and never off HTTPS once the chain was on it.
bool redirect_rule(std::string_view target, const std::vector<std::string>& visited);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
    unsigned status = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> etag;          // the first ETag header, as sent
    std::optional<std::string> content_range; // the first Content-Range header, as sent
};

struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    bool head = false;          // HEAD instead of GET
    std::string method;         // another method (PUT, DELETE, ...); empty: GET or HEAD
    std::optional<std::string> body; // sent as the request's body (give its content type in `headers`)
    bool error_answers = false; // answers of 400 or more reach `on_head` instead of failing
    std::uint64_t max_body = max_listing_bytes; // a HEAD's announced length is not held to it
    // Asked about once a second from the transfer's thread, also while nothing arrives: true
    // ends the transfer as a stop. May be unset.
    std::function<bool()> stopped;
};

struct HttpFailure {
    unsigned status = 0;  // the error status; 0 when the request failed before one arrived
    std::string message;  // the client's error text
    bool stopped = false; // a callback stopped the transfer; it keeps its own reason
};

// `on_head` sees the final answer when its status is below 400; `on_chunk` each piece of its body.
// Either returns false to stop. An answer of 400 or more is a failure carrying its status.
asio::awaitable<std::expected<void, HttpFailure>> http_get(HttpClient client, std::string url, HttpHeaders headers,
                                                           std::uint64_t max_body,
                                                           std::function<bool(const HttpHead&)> on_head,
                                                           std::function<bool(std::string_view)> on_chunk);

asio::awaitable<std::expected<void, HttpFailure>> http_request(HttpClient client, HttpRequest request,
                                                               std::function<bool(const HttpHead&)> on_head,
                                                               std::function<bool(std::string_view)> on_chunk);

// What to do after `url` couldn't be read: check the connection, or, where downloads are off on
// this machine, know that they are.
std::string connection_advice(std::string_view url);
// The sentence that says downloads are off and how to turn them on, when they are off for `url`.
std::optional<std::string> downloads_off_text(std::string_view url);

// Ends every transfer now and refuses new ones: the daemon is quitting.
void stop_all_transfers();

// The whole body as text, at most `max_body` bytes.
asio::awaitable<std::expected<std::string, HttpFailure>> http_get_text(HttpClient client, std::string url,
                                                                       HttpHeaders headers, std::uint64_t max_body);

} // namespace wyvel::downloads
