#pragma once
// Running one tool call: its arguments checked and repaired where that is safe, then the tool's
// requests to the daemon's API through the host, and the text the model reads.

#include "core/agent_tools/tool_args.hpp"
#include "core/agent_tools/tool_host.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <string>
#include <string_view>

namespace wyvel::agent_tools {

asio::awaitable<ToolResult> call_tool(ToolHost host, std::string name, json args);

// The service and database tools only: numbers given as text become numbers and numbers given
// for text become text; then the first argument of the wrong type is refused.
json coerce_tool_args(std::string_view name, const json& args);
std::optional<std::string> check_tool_arg_types(std::string_view name, const json& args);

// Who wrote what a note or resolution tool writes: the chat itself, or the assistant's own `by`
// when it is a plain name that isn't "you" or the chat's, else "an assistant".
std::string tool_arg_by(HostKind kind, const json& args);
// Who a task tool acts as; a coding assistant must name itself.
ArgResult<std::string> tool_arg_by_b(HostKind kind, const json& args);
bool is_reserved_chat_name(std::string_view text);

// The arguments the chat runs site_changes with when a chat about a site's changes opens.
struct ChangesChat {
    bool branch = false;
    std::optional<std::string> file;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> lines;
};
json chat_changes_context(const std::string& site, const ChangesChat& chat);

} // namespace wyvel::agent_tools
