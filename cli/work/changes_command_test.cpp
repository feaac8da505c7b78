#include "cli/work/changes_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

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

// A repository whose files live outside the site can't be trusted for it: the user is told why
// and asked nothing, at a terminal or not, and no grant is sent.
TEST(ChangesTrust, AnOfferThatCantBeTrustedHereShowsOnlyWhy) {
    using namespace testing;
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", state_answer({site_in("shop", "/srv/shop")}));
    daemon.answer("GET /v1/sites/shop/changes/trust",
                  R"({"trusted":false,"folder":"/srv/elsewhere","holdsSite":false,"hooks":["pre-commit"],)"
                  R"("settings":[],"processes":[],"services":[],"env":{},"unreadable":false,"fingerprint":"f","digest":"d"})");
    CapturedConsole console;
    console.interactive = true;
    console.typed = {"y\n"};
    EXPECT_EQ(failure(run_handler(run_changes_command, parsed({"changes", "trust", "--site", "shop"}), daemon, console)),
              "Nothing was trusted.");
    EXPECT_EQ(console.err, "This repository's Git settings say its files are in /srv/elsewhere, which isn't this site's "
                           "folder or above it, so Quenlo didn't trust it. Check its core.worktree setting, or trust "
                           "/srv/elsewhere as a site of its own.\n");
    EXPECT_EQ(daemon.targets(), (std::vector<std::string>{"GET /v1/state", "GET /v1/sites/shop/changes/trust"}));
}

} // namespace
} // namespace wyvel::cli
