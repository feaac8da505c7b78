#pragma once
// The one list of agent tools, in one order, with the texts models read: the daemon's chat and
// `wyvel mcp` offer the same entries.

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::agent_tools {

using json = nlohmann::json;

// {"name", "description", "inputSchema": {"type": "object", "properties", "required"}}.
json tool_entry(std::string name, std::string description, json properties, std::vector<std::string> required);

// All 82 entries, core tools first, then the families.
std::vector<json> tools_catalogue();
// The names of the tools with a `site` argument, which a chat about one site fixes.
const std::set<std::string>& site_scoped_tool_names();
// The first entry of that name; null when none has it.
json find_tool(std::string_view name);
// A tool of the families whose handlers read every argument themselves, absent ones included, and
// refuse in words that say what to give: the generic missing-argument check leaves them alone.
bool checks_own_arguments(std::string_view name);

std::vector<json> changes_read_tools();
std::vector<json> monitor_tools();
std::vector<json> changes_tools();
std::vector<json> workspace_tools();
std::vector<json> task_tools();
std::vector<json> delegate_tools();

} // namespace wyvel::agent_tools
