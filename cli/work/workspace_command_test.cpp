#include "cli/work/workspace_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// The state with the branch workspace fix-shop of shop, and, once removed, its finished job.
std::string state_with_workspace(bool job_done) {
    auto site = testing::site_in("fix-shop", "/srv/fix");
    site.workspace = sites::WorkspaceLink{.parent = "shop", .branch = "fix", .base = "main", .site_gone = false};
    auto state = json::parse(testing::state_answer({testing::site_in("shop", "/srv/shop"), site}));
    if (job_done) {
        state["workspaceJobs"] = json::array({{{"name", "fix-shop"}, {"site", "shop"}, {"kind", "remove"},
                                               {"steps", json::array()}, {"log", json::array()}, {"state", "done"}}});
    }
    return state.dump();
}

// A preview member that is there with an empty text still counts: a reason left empty still
// means the changes couldn't be read, so the removal needs --force and is sent forced.
TEST(WorkspaceRemove, PreviewMembersCountWhenPresentEvenEmpty) {
    using namespace testing;
    struct Case {
        std::string preview;  // members after name, folder, uncommitted and untracked
        std::vector<std::string> words;
        std::string failure, err;
        std::optional<bool> force;  // as sent; none when nothing is removed
    };
    const std::string gone = "/srv/fix goes to the Trash. Its branch stays.\n";
    const Case cases[] = {
        {R"(,"unreadable":"")", {"-y"},
         "Quenlo couldn't read fix-shop's changes (), so it can't tell what would go to the Trash with its folder. "
         "Check the folder yourself, then add --force to remove it anyway.",
         "", std::nullopt},
        {R"(,"unreadable":"")", {"-y", "--force"}, "<succeeded>",
         gone + "Quenlo couldn't read its changes (), so it can't tell what goes to the Trash with the folder.\n", true},
        {R"(,"database":"","databaseNote":"")", {"-y"}, "<succeeded>",
         gone + "Its database  (backed up first) is dropped.\n\n", false},
        {"", {"-y"}, "<succeeded>", gone, false},
    };
    for (const auto& c : cases) {
        StandInDaemon daemon;
        daemon.answer_in_turn("GET /v1/state", {state_with_workspace(false), state_with_workspace(true)});
        daemon.answer("GET /v1/workspaces/fix-shop/removal",
                      R"({"name":"fix-shop","folder":"/srv/fix","uncommitted":[],"untracked":0)" + c.preview + "}");
        daemon.answer("POST /v1/workspaces/fix-shop/remove", "{}");
        daemon.answer("POST /v1/workspaces/fix-shop/dismiss", "{}");
        std::vector<std::string> words{"workspace", "remove", "fix-shop"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CapturedConsole console;
        EXPECT_EQ(failure(run_handler(run_workspace_command, parsed(words), daemon, console)), c.failure) << c.preview;
        EXPECT_EQ(console.err, c.err) << c.preview;
        std::optional<bool> force;
        for (const auto& sent : daemon.sent())
            if (sent.target == "/v1/workspaces/fix-shop/remove") force = json::parse(sent.body).at("force").get<bool>();
        EXPECT_EQ(force, c.force) << c.preview;
    }
}

} // namespace
} // namespace wyvel::cli
