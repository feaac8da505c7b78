/*
 * Checks which lists and tasks are left for an agent, using one shared answer that mixes ordinary
 * entries with odd ones, and small lists built in place for the edge cases. `shown` turns a result
 * into short strings, so a table row can state lists, tasks and their order at once.
 */
#include "core/agent_tools/agent_task_lists.hpp"

#include <gtest/gtest.h>

namespace wyvel::agent_tools {
namespace {

using nlohmann::json;

// The sites kept and, for each, the ids of its tasks: "shop:1,3".
std::vector<std::string> shown(const std::vector<json>& lists) {
    std::vector<std::string> out;
    for (const json& l : lists) {
        std::string line = l.value("site", "?") + ":";
        if (l.contains("tasks") && l["tasks"].is_array()) {
            bool first = true;
            for (const json& t : l["tasks"]) {
                line += (first ? "" : ",") + t.value("id", "?");
                first = false;
            }
        }
        out.push_back(line);
    }
    return out;
}

// Tasks 5 and 6 of shop have no status and a number for one, "off" is closed to agents, "old" has
// nothing but archived tasks, and "odd" has members of unexpected types or values.
const json answer = json::parse(R"([
  {"site": "@general", "agents": true, "tasks": [], "archivedCount": 0},
  {"site": "shop", "agents": true, "archivedCount": 1, "tasks": [
     {"id": "1", "status": "todo"}, {"id": "2", "status": "done"}, {"id": "3", "status": "review"},
     {"id": "4", "status": "doing"}, {"id": "5"}, {"id": "6", "status": 7}]},
  {"site": "off", "agents": false, "tasks": [{"id": "1", "status": "todo"}], "archivedCount": 0},
  {"site": "old", "agents": true, "tasks": [], "archivedCount": 2},
  {"site": "odd", "agents": "yes", "tasks": [{"id": "9", "status": "Todo"}], "archivedCount": -1}
])");

TEST(AgentTaskLists, FiltersListsAndTasks) {
    struct Case {
        std::optional<std::string> status;
        std::vector<std::string> want;
    };
    // Without a filter only "off" and "old" go. Any filter also drops @general, which has no task
    // to match.
    const Case cases[] = {
        {std::nullopt, {"@general:", "shop:1,2,3,4,5,6", "odd:9"}},
        {"open", {"shop:1,3,4,5,6", "odd:9"}},
        {"review", {"shop:3"}},
        {"todo", {"shop:1"}},
        {"done", {"shop:2"}},
        {"Todo", {"odd:9"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(agent_task_lists(answer, c.status)), c.want) << c.status.value_or("-");
}

TEST(AgentTaskLists, ArchivedCountDecidesForEmptyListsWithoutFilter) {
    struct Case {
        json count;
        bool kept;
    };
    // Only 2 is a whole number above zero, so only that list is dropped; the fraction, the text
    // and null don't count as archived tasks.
    const Case cases[] = {{0, true}, {2, false}, {-3, true}, {2.5, true}, {"2", true}, {nullptr, true}};
    for (const Case& c : cases) {
        json list = {{"site", "s"}, {"tasks", json::array()}, {"archivedCount", c.count}};
        EXPECT_EQ(agent_task_lists(json::array({list}), std::nullopt).size(), c.kept ? 1u : 0u)
            << c.count.dump();
    }
    EXPECT_EQ(agent_task_lists(json::array({{{"site", "s"}, {"tasks", json::array()}}}), std::nullopt).size(),
              1u);
}

TEST(AgentTaskLists, CopiesAndKeepsOtherMembers) {
    const json before = answer;
    auto kept = agent_task_lists(answer, "open");
    // The filter must work on copies, so the shared answer has to be the same afterwards.
    EXPECT_EQ(answer, before);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept[0]["archivedCount"], 1);
    EXPECT_EQ(kept[0]["agents"], true);
    // The filter drops @general, so the first list kept is shop, which is entry 1 of the answer.
    EXPECT_EQ(kept[0]["tasks"][0], answer[1]["tasks"][0]);
}

TEST(AgentTaskLists, OddAnswers) {
    EXPECT_TRUE(agent_task_lists(json::array(), std::nullopt).empty());
    EXPECT_TRUE(agent_task_lists(json::object(), std::nullopt).empty());
    // Entries that aren't objects are skipped, not treated as empty lists.
    EXPECT_TRUE(agent_task_lists(json::array({nullptr, 3}), std::nullopt).empty());
    // No tasks array: kept unchanged without a filter, left out with one.
    json no_tasks = {{"site", "x"}};
    EXPECT_EQ(agent_task_lists(json::array({no_tasks}), std::nullopt).size(), 1u);
    EXPECT_TRUE(agent_task_lists(json::array({no_tasks}), "open").empty());
}

} // namespace
} // namespace wyvel::agent_tools
