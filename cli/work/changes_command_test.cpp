#include "cli/work/changes_command.hpp"

#include "cli/testing/pseudo_terminal.hpp"
#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

TEST(ChangesCommand, DiscardPlanLines) {
    const std::pair<json, std::string> cases[] = {
        {{{"path", "a.php"}, {"action", "restoreFromIndex"}, {"added", 3}, {"removed", 1}, {"keepsStaged", true}},
         "a.php: 3 added lines are lost and 1 removed line comes back (staged changes stay)"},
        {{{"path", "a.php"}, {"action", "restoreFromHead"}, {"added", 1}, {"removed", nullptr}}, "a.php: 1 added line is lost"},
        {{{"path", "a.php"}, {"action", "restoreFromHead"}, {"added", 0}}, "a.php: its changes are lost"},
        {{{"path", "a.php"}, {"action", "restoreFromHead"}, {"added", UINT64_MAX}, {"removed", -1}},
         "a.php: 18446744073709551615 added lines are lost"},
        {{{"path", "new.txt"}, {"action", "moveToTrash"}}, "new.txt moves to the Trash"},
        {{{"path", "n.txt"}, {"action", "unstageAndTrash"}, {"onDisk", false}, {"stagedCopy", true}},
         "n.txt is unstaged; its staged version goes to the Trash"},
        {{{"path", "to.php"}, {"action", "renameBack"}, {"from", nullptr}, {"onDisk", false}}, "the old file comes back"},
        {{{"path", "to.php"}, {"action", "renameBack"}, {"from", "from.php"}, {"onDisk", true}},
         "to.php moves to the Trash and from.php comes back"},
    };
    for (const auto& [item, want] : cases) EXPECT_EQ(describe_discard_item(item), want) << item.dump();
}

// The plan may list its entries by position; each is still described by what it does, and the
// confirmation sends the daemon back its own entries.
TEST(ChangesDiscard, PlanEntriesInEitherFormAreDescribedAlike) {
    using namespace testing;
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", state_answer({site_in("shop", "/srv/shop")}));
    const std::string plan = R"({"files":[["a.php",null,"restoreFromIndex",3,1,true,false,false,true,"f1"],)"
                             R"({"path":"new.txt","action":"moveToTrash","added":null,"removed":null,)"
                             R"("keepsStaged":false,"overwritesFrom":false,"stagedCopy":false,"fingerprint":"f2"}]})";
    daemon.answer("POST /v1/sites/shop/changes/discard/plan", plan);
    daemon.answer("POST /v1/sites/shop/changes/discard", "{}");
    CapturedConsole console;
    auto ran = run_handler(run_changes_command,
                           parsed({"changes", "discard", "a.php", "new.txt", "--site", "shop", "--yes"}), daemon, console,
                           "/srv/shop");
    ASSERT_TRUE(ran.has_value() && *ran == 0) << failure(ran);
    EXPECT_EQ(console.err,
              "a.php: 3 added lines are lost and 1 removed line comes back (staged changes stay)\n"
              "new.txt moves to the Trash\n");
    ASSERT_EQ(daemon.sent().size(), 3u);
    EXPECT_EQ(json::parse(daemon.sent()[2].body), json::parse(plan));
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

// The agent's socket goes to the daemon only as the text it is: a value that isn't UTF-8 would
// arrive naming another socket.
TEST(ChangesCommit, TheAgentSocketIsSentOnlyAsValidText) {
    using namespace testing;
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"/tmp/agent.sock", "/tmp/agent.sock"},
        {"/tmp/\xc3\xa9.sock", "/tmp/\xc3\xa9.sock"},
        {"/tmp/\xff.sock", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, sent] : cases) {
        if (value) ::setenv("SSH_AUTH_SOCK", value->c_str(), 1);
        else ::unsetenv("SSH_AUTH_SOCK");
        StandInDaemon daemon;
        daemon.answer("GET /v1/state", state_answer({site_in("shop", "/srv/shop")}));
        daemon.answer("POST /v1/sites/shop/changes/commit",
                      R"({"outcome":"committed","commit":{"hash":"abc","subject":"hi"}})");
        daemon.answer("GET /v1/events", "");
        CapturedConsole console;
        auto ran = run_handler(run_changes_command, parsed({"changes", "commit", "-m", "hi", "--site", "shop"}), daemon,
                               console);
        ASSERT_TRUE(ran.has_value()) << failure(ran);
        EXPECT_EQ(console.out, "Committed abc hi\n");
        std::optional<std::string> got;
        for (const auto& request : daemon.sent()) {
            if (request.target != "/v1/sites/shop/changes/commit") continue;
            const auto body = json::parse(request.body);
            if (body.contains("sshAuthSock")) got = body["sshAuthSock"].get<std::string>();
        }
        EXPECT_EQ(got, sent) << value.value_or("(unset)");
    }
    ::unsetenv("SSH_AUTH_SOCK");
}

// Standard input on a terminal, for the questions a terminal is needed for.
struct StdinOnATerminal : testing::OnATerminal {
    StdinOnATerminal() : OnATerminal(STDIN_FILENO) {}
};

// Each attempt listens to the daemon's events from before its own request, so an attempt after a
// question still shows its Git lines when the stream of the one before has ended.
TEST(ChangesCommit, EachAttemptSubscribesToTheEventsBeforeItsRequest) {
    using namespace testing;
    StdinOnATerminal terminal;
    if (!terminal.made()) GTEST_SKIP() << "no pseudo-terminal could be opened";
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", state_answer({site_in("shop", "/srv/shop")}));
    daemon.answer("GET /v1/events", "");
    daemon.answer_in_turn("POST /v1/sites/shop/changes/commit",
                          {R"({"outcome":"needsTrust","folder":"/srv/shop","hooks":["pre-commit"],"settings":[],)"
                           R"("processes":[],"services":[],"env":{},"unreadable":false,"fingerprint":"f","digest":"d"})",
                           R"({"outcome":"committed","commit":{"hash":"abc","subject":"hi"}})"});
    CapturedConsole console;
    console.interactive = true;
    console.typed = {"n\n"};
    auto ran = run_handler(run_changes_command, parsed({"changes", "commit", "-m", "hi", "--site", "shop"}), daemon, console);
    ASSERT_TRUE(ran.has_value()) << failure(ran);
    EXPECT_EQ(console.out, "Committed abc hi\n");
    EXPECT_EQ(daemon.targets(),
              (std::vector<std::string>{"GET /v1/state", "GET /v1/events", "POST /v1/sites/shop/changes/commit",
                                        "GET /v1/events", "POST /v1/sites/shop/changes/commit"}));
    EXPECT_EQ(json::parse(daemon.sent().back().body).at("hooks"), "skip");
}

} // namespace
} // namespace wyvel::cli
