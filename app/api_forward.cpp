#include "app/api_forward.hpp"

#include "core/client/exchange.hpp"

#include <cstdlib>

namespace wyvel::app {
namespace {

std::optional<std::string> agent_socket() {
    const char* value = std::getenv("SSH_AUTH_SOCK");
    if (!value) return std::nullopt;
    // Only text that can travel in JSON; anything else counts as absent.
    nlohmann::json probe = std::string(value);
    try {
        (void)probe.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

nlohmann::json add_ssh_agent_socket(std::string_view path, nlohmann::json body, const std::optional<std::string>& socket) {
    path = path.substr(0, path.find('?'));
    const bool wants = (path.starts_with("/v1/workspaces/") && path.ends_with("/merge")) ||
                       path.ends_with("/changes/commit") || path.ends_with("/changes/push");
    if (!wants || !socket || !body.is_object()) return body;
    body["sshAuthSock"] = *socket;
    return body;
}

asio::awaitable<ApiResult> forward_api_request(std::filesystem::path endpoint, std::string method, std::string path,
                                               std::optional<nlohmann::json> body) {
    client::Method verb;
    std::optional<nlohmann::json> send;
    if (method == "GET") {
        verb = client::Method::get;
    } else if (method == "DELETE") {
        verb = client::Method::del;
    } else if (method == "POST") {
        verb = client::Method::post;
        nlohmann::json given = body && !body->is_null() ? *body : nlohmann::json::object();
        send = add_ssh_agent_socket(path, std::move(given), agent_socket());
    } else {
        co_return std::unexpected(nlohmann::json("unsupported method " + method));
    }
    auto answer = co_await client::send_daemon_request(endpoint, verb, path, send);
    if (answer) co_return std::move(*answer);
    const auto& error = answer.error();
    if (error.kind == client::ClientError::Kind::refused && error.body)
        co_return std::unexpected(nlohmann::json{{"message", error.message}, {"body", *error.body}});
    co_return std::unexpected(nlohmann::json(error.text()));
}

} // namespace wyvel::app
