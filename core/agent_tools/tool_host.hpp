#pragma once
// What the agent tools talk to: the daemon's API, reached in-process from the daemon's chat or over
// the socket from `wyvel mcp`, and which of the two is calling.

#include "core/base/runtime.hpp"
#include "core/client/exchange.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace wyvel::api {
class Router;
}

namespace wyvel::agent_tools {

using json = nlohmann::json;

// The daemon's own chat acts under its own name; a coding assistant names itself in `by`.
enum class HostKind { chat, coding_assistant };

struct ToolHost {
    HostKind kind = HostKind::coding_assistant;
    std::function<asio::awaitable<client::ClientResult<json>>(std::string path)> get;
    std::function<asio::awaitable<client::ClientResult<json>>(std::string path, json body)> post;
    // Requested when the user stops the chat's answer; the routes it calls see it too.
    std::stop_token stop{};
};

// A tool's text for the model, or the text of why it failed.
using ToolResult = std::expected<std::string, std::string>;

// The chat's host: requests go through the daemon's router in this process; `router` must outlive it.
ToolHost in_process_host(const api::Router& router, std::stop_token stop = {});
// The command line's host: one socket connection to the daemon per request.
ToolHost socket_host(std::filesystem::path endpoint);

} // namespace wyvel::agent_tools
