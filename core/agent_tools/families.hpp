#pragma once
// The tool families' handlers and what they share; for this module's own files.

#include "core/agent_tools/tool_args.hpp"
#include "core/agent_tools/tool_host.hpp"

#include <chrono>
#include <string>

namespace wyvel::agent_tools {

asio::awaitable<ToolResult> call_core_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_monitor_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_change_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_changes_read_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_workspace_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_task_tool(ToolHost host, std::string name, json args);
asio::awaitable<ToolResult> call_delegate_tool(ToolHost host, std::string name, json args);

bool is_monitor_tool(std::string_view name);
bool is_change_tool(std::string_view name);
bool is_changes_read_tool(std::string_view name);
bool is_workspace_tool(std::string_view name);
bool is_task_tool(std::string_view name);
bool is_delegate_tool(std::string_view name);

// A failed request as the model reads it.
inline std::unexpected<std::string> request_failed(const client::ClientError& error) {
    return std::unexpected(error.text());
}

// Waits on the calling coroutine's executor.
asio::awaitable<void> pause(std::chrono::milliseconds wait);

} // namespace wyvel::agent_tools
