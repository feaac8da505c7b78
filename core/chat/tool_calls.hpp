#pragma once
// One tool call of a chat answer: the arguments the chat allows, whether it runs, waits for the
// user or is refused, the run itself and the text the model reads back.

#include "core/agent_tools/tool_host.hpp"
#include "core/base/runtime.hpp"
#include "core/models/cancel_token.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::chat {

using json = nlohmann::json;

inline constexpr std::string_view too_many_tools_text = "That's enough tools for one answer. Answer with what you have.";
inline constexpr std::string_view no_room_text =
    "There's no room left in this chat for what that would add. Answer with what you have; the user can start a new "
    "chat to do more, asking about one file or one thing at a time.";

json chat_system_message(const std::optional<std::string>& site);

json prepare_chat_tool_args(std::string_view tool, const json& args, const std::optional<std::string>& site);

struct Decision {
    enum class Kind { run, ask, refuse } kind = Kind::run;
    std::string text;  // a refusal's
};
Decision decide_chat_tool(std::string_view tool, std::uint32_t actions_asked, const std::vector<json>& offered);

struct ToolText {
    std::string text;
    bool outside = false;
};
// The answer masked, compact, without hidden characters and within `room` weighted characters.
ToolText tool_message_text(std::string_view tool, const agent_tools::ToolResult& result, std::uint64_t room);
std::optional<std::chrono::milliseconds> tool_stop_grace(std::string_view tool);

// The tool runs as a task of its own to its end; a stop only ends the wait, after the tool's grace.
asio::awaitable<ToolText> run_chat_tool(std::shared_ptr<engine::Engine> engine, agent_tools::ToolHost host,
                                        std::string tool, json args, std::uint64_t room,
                                        std::optional<models::CancelToken> stop);

json chat_action_record(const engine::Engine& engine, const std::string& tool, const json& args, std::string_view status,
                        const json& reason);
// What the confirm dialog shows: a process's command and folder, or that it is missing.
json chat_confirm_details(engine::Engine& engine, std::string_view tool, const json& args);

} // namespace wyvel::chat
