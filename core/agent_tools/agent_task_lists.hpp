#pragma once
// What an agent sees of every task list at once: the answer of GET /v1/tasks without the lists
// agents may not use, the tasks the status filter drops and the lists left with nothing to show.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::agent_tools {

// Leaves in a list's `tasks` only the tasks `status` keeps: "open" (every task not done) or a status
// name. A list without a tasks array, or no filter, is left alone.
void filter_list_tasks(nlohmann::json& list, const std::optional<std::string>& status);

// `lists` is the answer as parsed (anything but an array is no lists); `status` is "open" (every
// task not done) or a status name. Kept lists are copies in answer order; an entry that isn't an
// object is left out.
std::vector<nlohmann::json> agent_task_lists(const nlohmann::json& lists,
                                             const std::optional<std::string>& status);

} // namespace wyvel::agent_tools
