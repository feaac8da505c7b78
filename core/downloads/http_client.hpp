#pragma once
// The outgoing HTTP(S) client of the installers: GET only, redirects followed, the body streamed to
// the caller chunk by chunk. HTTPS checks the server against a trust bundle, with SNI and the host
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
    std::chrono::milliseconds total_timeout{std::chrono::hours(2)};   // one request, body included
    unsigned max_redirects = 5;
    std::uint64_t max_download_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;
    std::string user_agent = "Quenlo";
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpHead {
    unsigned status = 0;
    std::optional<std::uint64_t> content_length;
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

// Ends every transfer now and refuses new ones: the daemon is quitting.
void stop_all_transfers();

// The whole body as text, at most `max_body` bytes.
asio::awaitable<std::expected<std::string, HttpFailure>> http_get_text(HttpClient client, std::string url,
                                                                       HttpHeaders headers, std::uint64_t max_body);

} // namespace wyvel::downloads
