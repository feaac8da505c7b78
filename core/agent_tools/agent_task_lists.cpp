/*
 * Narrows the full set of task lists to what an agent is shown. `agent_task_lists` takes the lists
 * in order, copies each one open to agents, lets `filter_list_tasks` cut down the copy, and only
 * then judges whether enough is left to keep it. Entries of the wrong shape are passed over
 * without an error.
 */
#include "core/agent_tools/agent_task_lists.hpp"

namespace wyvel::agent_tools {

namespace {

bool matches(const nlohmann::json& task, const std::string& filter) {
    const nlohmann::json* status = nullptr;
    if (task.is_object()) {
        if (auto it = task.find("status"); it != task.end()) status = &*it;
    }
    const bool is_text = status && status->is_string();
    if (filter == "open") return !(is_text && status->get_ref<const std::string&>() == "done");
    return is_text && status->get_ref<const std::string&>() == filter;
}

// Kept without a filter unless every task is archived: an empty general list still shows.
bool nothing_archived(const nlohmann::json& list) {
    auto it = list.find("archivedCount");
    if (it == list.end()) return true;
    // Unsigned is tested first because `is_number_integer` is true for it as well, and a huge
    // count read as signed could turn negative.
    const bool positive = it->is_number_unsigned()  ? it->get<std::uint64_t>() > 0
                          : it->is_number_integer() ? it->get<std::int64_t>() > 0
                                                    : false;
    return !positive;
}

} // namespace

void filter_list_tasks(nlohmann::json& list, const std::optional<std::string>& status) {
    if (!status || !list.is_object()) return;
    auto tasks = list.find("tasks");
    if (tasks == list.end() || !tasks->is_array()) return;
    nlohmann::json left = nlohmann::json::array();
    for (const nlohmann::json& task : *tasks)
        if (matches(task, *status)) left.push_back(task);
    *tasks = std::move(left);
}

std::vector<nlohmann::json> agent_task_lists(const nlohmann::json& lists,
                                             const std::optional<std::string>& status) {
    std::vector<nlohmann::json> kept;
    if (!lists.is_array()) return kept;
    for (const nlohmann::json& list : lists) {
        if (!list.is_object()) continue;
        // Only a real `false` shuts agents out; a missing member or one of another type lets the
        // list through.
        if (auto agents = list.find("agents");
            agents != list.end() && agents->is_boolean() && !agents->get<bool>())
            continue;
        nlohmann::json copy = list;
        filter_list_tasks(copy, status);
        auto tasks = copy.find("tasks");
        const bool has_tasks = tasks != copy.end() && tasks->is_array();
        if (has_tasks && !tasks->empty())
            kept.push_back(std::move(copy));
        else if (!status && nothing_archived(copy))
            kept.push_back(std::move(copy));
    }
    return kept;
}

} // namespace wyvel::agent_tools
