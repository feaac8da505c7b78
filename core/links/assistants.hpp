#pragma once
// The coding assistants `wyvel mcp` is registered with, as the daemon lists them and the app
// opens their install links: their ids, names and the links that carry the server entry.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::links {

enum class AssistantId { claude_code, vscode, cursor };

std::string_view assistant_id_text(AssistantId id);
std::string_view assistant_label(AssistantId id);
std::optional<AssistantId> parse_assistant_id(std::string_view text);

// The server entry `cli mcp` as JSON, named.
std::string assistant_mcp_command(const std::string& cli);
std::string vscode_install_link(const std::string& cli);
std::string assistant_mcp_config(const std::string& cli);

} // namespace wyvel::links
