#pragma once
// The `api` command: the web interface's one way to the daemon's HTTP API.

#include "core/base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::app {

// What a failed call rejects with: {"message", "body"} for a refusal that carries more than its
// sentence, else the sentence as a JSON string.
using ApiResult = std::expected<nlohmann::json, nlohmann::json>;

// Git writes that may need the user's SSH agent get `sshAuthSock` in their body.
nlohmann::json add_ssh_agent_socket(std::string_view path, nlohmann::json body, const std::optional<std::string>& socket);

// Sends one request for the interface. Methods are GET, POST and DELETE exactly; any other fails
// with "unsupported method {method}" and sends nothing. A POST without a body sends {}.
asio::awaitable<ApiResult> forward_api_request(std::filesystem::path endpoint, std::string method, std::string path,
                                               std::optional<nlohmann::json> body);

} // namespace wyvel::app
