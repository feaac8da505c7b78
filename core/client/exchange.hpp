#pragma once
// One request to the daemon's API: its own connection, HTTP/1.1, JSON bodies.

#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::client {

enum class Method { get, post, del };

template <class T>
using ClientResult = std::expected<T, ClientError>;

// What one request may cost. The daemon is this user's own, but a hung or runaway one must not
// freeze or exhaust its clients; some routes wait for git or a download, hence the long wait.
struct RequestLimits {
    std::chrono::steady_clock::duration answer_wait = std::chrono::minutes(30);
    std::uint64_t answer_bytes = 256ull << 20;
};

// Sends `target` (path and query, used as given: callers percent-encode what they put into it)
// with `host: wyveld` and a JSON content type, and gives the body of a 2xx answer as sent. Any
// other status is the error of `api_error_from_body`.
asio::awaitable<ClientResult<std::string>> send_for_text(std::filesystem::path endpoint, Method method,
                                                         std::string target, std::optional<nlohmann::json> body,
                                                         RequestLimits limits = {});

// As send_for_text, with the answer read as JSON (empty -> null, non-JSON -> a string).
asio::awaitable<ClientResult<nlohmann::json>> send_daemon_request(std::filesystem::path endpoint, Method method,
                                                                  std::string target,
                                                                  std::optional<nlohmann::json> body);

asio::awaitable<ClientResult<nlohmann::json>> get_value(std::filesystem::path endpoint, std::string target);
asio::awaitable<ClientResult<nlohmann::json>> post_value(std::filesystem::path endpoint, std::string target,
                                                         nlohmann::json body);
asio::awaitable<ClientResult<nlohmann::json>> delete_value(std::filesystem::path endpoint, std::string target);

// A 2xx body read as one JSON value: empty -> null; one value nested at most 128 deep with only
// whitespace around it -> that value; anything else -> a string of the body's text.
nlohmann::json answer_value(std::string_view body);

// "404 Not Found"; "<unknown status code>" stands in for a code without a phrase.
std::string status_with_reason(unsigned status);

// The client error for an answer whose status is not 2xx.
ClientError api_error_from_body(unsigned status, std::string_view body);

} // namespace wyvel::client
