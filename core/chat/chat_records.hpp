#pragma once
// The messages a chat keeps, in the shape chat models read, and the small operations on them
// that the answer, the store and the routes share.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace wyvel::chat {

using json = nlohmann::json;

inline constexpr std::string_view no_store_text = "Chat needs Quenlo's database, which couldn't be opened.";
inline constexpr std::string_view chat_deleted_text = "The chat was deleted.";

// The stored message without what only Quenlo reads (`wyvel` above all).
json message_for_model(const json& stored);

struct UnansweredCall {
    std::string id;
    std::string name;
};
// The calls of the last assistant message that no later tool message answers, in call order.
std::vector<UnansweredCall> unanswered_tool_calls(const std::vector<json>& messages);

json pending_confirmation_json(const std::string& call_id, const std::string& tool, const json& args,
                               const json& details);

// 16 lower-case hex digits.
std::string new_chat_id();
// The first line, trimmed, at most 60 characters; "New chat" when empty.
std::string chat_title(std::string_view text);

// The text before the first written-out tool call outside a fenced block, trimmed.
std::string cut_written_tool_calls(std::string_view content);

} // namespace wyvel::chat
