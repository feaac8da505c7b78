#include "cli/work/changes_command.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

TEST(ChangesCommand, DiscardPlanLines) {
    const std::pair<json, std::string> cases[] = {
        {{{"path", "a.php"}, {"action", "restoreFromIndex"}, {"added", 3}, {"removed", 1}, {"keepsStaged", true}},
         "a.php: 3 added lines are lost and 1 removed line comes back (staged changes stay)"},
        {{{"path", "a.php"}, {"action", "restoreFromHead"}, {"added", 1}, {"removed", nullptr}}, "a.php: 1 added line is lost"},
        {{{"path", "a.php"}, {"action", "restoreFromHead"}, {"added", 0}}, "a.php: its changes are lost"},
        {{{"path", "new.txt"}, {"action", "moveToTrash"}}, "new.txt moves to the Trash"},
        {{{"path", "n.txt"}, {"action", "unstageAndTrash"}, {"onDisk", false}, {"stagedCopy", true}},
         "n.txt is unstaged; its staged version goes to the Trash"},
        {{{"path", "to.php"}, {"action", "renameBack"}, {"from", nullptr}, {"onDisk", false}}, "the old file comes back"},
        {{{"path", "to.php"}, {"action", "renameBack"}, {"from", "from.php"}, {"onDisk", true}},
         "to.php moves to the Trash and from.php comes back"},
    };
    for (const auto& [item, want] : cases) EXPECT_EQ(describe_discard_item(item), want) << item.dump();
}

} // namespace
} // namespace wyvel::cli
