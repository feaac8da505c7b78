#pragma once
// `wyvel mcp`: the agent tools served to coding assistants as JSON-RPC lines on standard input and
// output, each tool run against the daemon over its socket.

#include "core/base/result.hpp"
#include "core/client/endpoint.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::cli {

// The daemon's endpoint, or why it couldn't be found: the protocol is served either way, and each
// tool call then says why it can't reach the daemon.
using McpEndpoint = std::expected<std::filesystem::path, client::ClientError>;

// Reads messages until standard input ends; a failure to read or write ends it.
Status serve_mcp(const McpEndpoint& endpoint);

// The answer to one message, or nothing for a message that isn't answered.
std::optional<nlohmann::json> mcp_answer(const McpEndpoint& endpoint, std::string_view line);

// Nothing when the catalogue has the tool and none of its required arguments is missing.
std::optional<std::string> check_tool_call(std::string_view name, const nlohmann::json& args);

} // namespace wyvel::cli
