#pragma once
// How much of the model's context a chat uses, how a refused request is shortened, how much room
// a tool's answer gets, and what of a tool's answer never reaches the model or the store.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::chat {

using json = nlohmann::json;

inline constexpr std::string_view last_tool_notice =
    "Quenlo: that was the last tool this answer may use. Answer now in words with what you have.";
inline constexpr std::uint32_t answer_reserve = 2560;

std::uint64_t weighted_length(std::string_view text);
std::uint32_t estimate_text_tokens(std::string_view text);
std::uint32_t estimate_message_tokens(const json& message);
std::uint32_t estimate_prompt_tokens(const std::vector<json>& messages, const std::vector<json>& tools);
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

// A shorter conversation after a "too long for the model" refusal; none when nothing can help.
std::optional<std::vector<json>> fit_to_model(std::vector<json> messages, const std::vector<json>& tools,
                                              std::uint32_t context, std::string_view error);

struct ToolRoom {
    json args;
    std::uint64_t room = 0;  // weighted characters
};
ToolRoom tool_answer_room(std::string_view tool, json args, std::uint32_t context, std::uint32_t used);

// Hides secret headers, env values, share and invite links, database URL passwords and
// NAME=value secrets; changes the value in place.
void redact_tool_json(json& value);
// URL passwords and NAME=value lines whose name says it holds a secret, in free text.
std::string mask_secret_text(std::string_view text);

} // namespace wyvel::chat
