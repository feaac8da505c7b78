#pragma once
// One request to the daemon's API: its own connection, HTTP/1.1, JSON bodies.

#include "core/base/runtime.hpp"
#include "core/client/client_error.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::client {

enum class Method { get, post, del };

template <class T>
using ClientResult = std::expected<T, ClientError>;

// Sends `target` (path and query, used as given) with `host: wyveld` and a JSON content type;
// returns the 2xx answer as JSON (empty -> null, non-JSON -> a string) or the client error.
asio::awaitable<ClientResult<nlohmann::json>> send_daemon_request(std::filesystem::path endpoint, Method method,
                                                                  std::string target,
                                                                  std::optional<nlohmann::json> body);

asio::awaitable<ClientResult<nlohmann::json>> get_value(std::filesystem::path endpoint, std::string target);
asio::awaitable<ClientResult<nlohmann::json>> post_value(std::filesystem::path endpoint, std::string target,
                                                         nlohmann::json body);
asio::awaitable<ClientResult<nlohmann::json>> delete_value(std::filesystem::path endpoint, std::string target);

// "404 Not Found"; "<unknown status code>" stands in for a code without a phrase.
std::string status_with_reason(unsigned status);

// The client error for an answer whose status is not 2xx.
ClientError api_error_from_body(unsigned status, std::string_view body);

} // namespace wyvel::client
