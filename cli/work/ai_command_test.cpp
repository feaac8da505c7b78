/*
 * Checks which answers let a tool call run, the exact texts shown around such a call, and how a
 * chat listing copes with odd JSON. The confirmation tests call the text functions directly, while
 * the listing test runs the whole command against a canned daemon answer and compares the captured
 * output. Most expectations are whole strings, so a change of wording or spacing fails here.
 */
#include "cli/work/ai_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

TEST(ChatConfirmation, OnlyAPlainYesRunsWhatTheModelAsked) {
    // A prefix match would let "yess" through and a case-blind one "YES"; these rows keep both
    // out.
    const std::pair<const char*, bool> answers[] = {{"y", true},    {"Y", true},    {"yes", true}, {" yes \n", true},
                                                    {"Yes", false}, {"YES", false}, {"ye", false}, {"", false},
                                                    {"  ", false},  {"n", false},   {"yess", false},
                                                    // An input method's full-width space is white space too.
                                                    {"y\u3000", true}, {"\u00a0yes", true}, {"\u3000", false}};
    for (const auto& [answer, runs] : answers) EXPECT_EQ(allows_tool_run(answer), runs) << '"' << answer << '"';
}

TEST(ChatConfirmation, TheQuestionNamesTheToolItsArgumentsAndWhyItCantRun) {
    // The escape byte would start a clear-screen sequence if it reached the terminal raw, so the
    // expected text holds it spelled out. The arguments come out as count, then name, because
    // nlohmann::json keeps object keys sorted.
    const json data = {{"tool", "run_process"},
                       {"args", {{"name", "queue\x1b[2J"}, {"count", 2}}},
                       {"command", "php artisan queue:work"},
                       {"callId", 7}};
    EXPECT_EQ(confirmation_text(data, false), "Chat wants to run run_process.\n  count: 2\n  name: queue\\u{1b}[2J\n"
                                              "Not run: answer in a terminal or in Quenlo's Chat screen.\n");
    EXPECT_EQ(confirmation_text(data, true),
              "Chat wants to run run_process.\n  count: 2\n  name: queue\\u{1b}[2J\n  command: php artisan queue:work\n");
    // Even at a terminal, a missing process ends the text with a reason instead of leaving a call
    // to confirm.
    auto missing = data;
    missing["missing"] = true;
    EXPECT_TRUE(confirmation_text(missing, true).ends_with("Not run: that process isn't in the site's settings.\n"));

    EXPECT_EQ(print_refused_actions({{"tool", "read_log"}, {"status", "ran"}, {"args", {{"site", "shop"}, {"lines", 20}}}}),
              "Ran read_log (lines: 20, site: shop)");
    // Absent arguments and an empty object both print no brackets after the tool's name.
    EXPECT_EQ(print_refused_actions({{"tool", "write_file"}, {"status", "skipped"}}), "Not run: write_file");
    EXPECT_EQ(print_refused_actions({{"tool", "x"}, {"status", "refused"}, {"reason", "tooMany"}, {"args", json::object()}}),
              "Not run, too many in one answer: x");
    EXPECT_EQ(print_refused_actions({{"tool", "x"}, {"status", "refused"}}), "Not allowed in chat: x");
}

// Members of another kind than the daemon writes read as absent, never as a crash of the client.
TEST(ChatMembers, AMemberOfAnotherKindCountsAsAbsent) {
    testing::StandInDaemon daemon;
    // The second chat has no usable member, so its row is just the two-space gap between an empty
    // id and an empty title. In the first, "yes" is a string and not true, so no outside-text mark
    // appears.
    daemon.answer("GET /v1/ai/chats", R"([{"id":"c1","title":"Bills","site":"shop","tainted":"yes"},
                                           {"id":2,"title":null,"site":3,"tainted":1},
                                           {"id":"c3","title":"Tax","tainted":true}])");
    testing::CapturedConsole console;
    const auto listed = testing::run_handler(run_ai_command, testing::parsed({"ai", "chats"}), daemon, console);
    EXPECT_EQ(testing::failure(listed), "<succeeded>") << console.err;
    EXPECT_EQ(console.out, "c1  Bills  shop.test\n  \nc3  Tax  Has outside text\n");

    for (const json& missing : {json("yes"), json(1), json(nullptr), json::object()}) {
        const json data = {{"tool", "restart"}, {"missing", missing}, {"callId", 1}};
        EXPECT_EQ(confirmation_text(data, true), "Chat wants to run restart.\n") << missing;
    }
}

} // namespace
} // namespace wyvel::cli
