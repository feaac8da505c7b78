#pragma once
// Which agent tools the chat offers the model, and how each call is treated: reads run at once,
// changes wait for the user, the rest are never offered.

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

namespace wyvel::chat {

using json = nlohmann::json;

enum class ToolClass { reads, changes, never, none };

ToolClass chat_tool_class(std::string_view name);
// The argument the chat never lets the model set for this tool; empty when none.
std::string_view removed_tool_property(std::string_view name);
// {"type":"function","function":{name, description, parameters}} per offered entry, in catalogue order.
std::vector<json> chat_tool_list(std::vector<json> catalogue, bool small_model);

} // namespace wyvel::chat
