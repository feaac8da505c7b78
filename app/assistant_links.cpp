#include "app/assistant_links.hpp"

#include "core/links/assistants.hpp"

#include <fmt/format.h>

namespace wyvel::app {

std::expected<std::string, std::string> assistant_install_link(std::string_view id, const std::string& cli) {
    using links::AssistantId;
    auto known = links::parse_assistant_id(id);
    if (!known) return std::unexpected(fmt::format("There's no coding assistant called {}.", id));
    if (!cli.starts_with('/')) return std::unexpected(std::string("Quenlo didn't say where its wyvel command is. Restart Quenlo, then try again."));
    std::string link;
    std::string_view prefix;
    switch (*known) {
    case AssistantId::claude_code: return std::unexpected(std::string("Claude Code is added with its own command, not a link."));
    case AssistantId::vscode:
        link = links::vscode_install_link(cli);
        prefix = "vscode:mcp/install?";
        break;
    case AssistantId::cursor:
        link = links::assistant_mcp_config(cli);
        prefix = "cursor://anysphere.cursor-deeplink/mcp/install?";
        break;
    }
    if (!link.starts_with(prefix))
        return std::unexpected(fmt::format("{}'s install link isn't the one Quenlo expects, so it wasn't opened.",
                                           links::assistant_label(*known)));
    return link;
}

} // namespace wyvel::app
