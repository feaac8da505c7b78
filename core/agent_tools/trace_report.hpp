#pragma once
// One request's trace as the short Markdown report the Monitor's tools and `wyvel monitor trace`
// show.

#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::agent_tools {

std::string render_monitor_tool_answer(const nlohmann::json& trace);
// 12.3 ms below a second, 1.23 s from there on.
std::string duration_text(double ms);

} // namespace wyvel::agent_tools
