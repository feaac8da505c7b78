/*
 * Builds one JSON entry that tells an assistant to start the given program with the argument
 * `mcp`, and wraps it in install links. The VS Code link percent-encodes the named entry directly.
 * The Cursor link carries the name as its own query parameter and base64-encodes the unnamed entry
 * before percent-encoding it.
 */
#include "core/links/assistants.hpp"

#include "core/base/quoting.hpp"
#include "core/base/text/base64.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::links {
namespace {

std::string server_entry(const std::string& cli, bool named) {
    // Keeps the keys in insertion order; a plain json object would sort them by name.
    nlohmann::ordered_json entry;
    if (named) entry["name"] = "wyvel";
    entry["command"] = cli;
    entry["args"] = {"mcp"};
    // Invalid UTF-8 in the path becomes a replacement character; the default handler would throw.
    return entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::string_view assistant_id_text(AssistantId id) {
    switch (id) {
    case AssistantId::claude_code: return "claude-code";
    case AssistantId::vscode: return "vscode";
    case AssistantId::cursor: return "cursor";
    }
    return {};
}

std::string_view assistant_label(AssistantId id) {
    switch (id) {
    case AssistantId::claude_code: return "Claude Code";
    case AssistantId::vscode: return "VS Code";
    case AssistantId::cursor: return "Cursor";
    }
    return {};
}

std::optional<AssistantId> parse_assistant_id(std::string_view text) {
    // An id left out of this list has a text but can't be parsed back.
    for (AssistantId id : {AssistantId::claude_code, AssistantId::vscode, AssistantId::cursor})
        if (assistant_id_text(id) == text) return id;
    return std::nullopt;
}

std::string assistant_mcp_command(const std::string& cli) { return server_entry(cli, true); }

std::string vscode_install_link(const std::string& cli) {
    return "vscode:mcp/install?" + percent_encode_segment(assistant_mcp_command(cli));
}

std::string assistant_mcp_config(const std::string& cli) {
    return "cursor://anysphere.cursor-deeplink/mcp/install?name=" + percent_encode_segment("wyvel") +
           "&config=" + percent_encode_segment(base64_encode(server_entry(cli, false)));
}

} // namespace wyvel::links
