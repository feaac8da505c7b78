#include "cli/work/ai_command.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

TEST(ChatConfirmation, OnlyAPlainYesRunsWhatTheModelAsked) {
    const std::pair<const char*, bool> answers[] = {{"y", true},    {"Y", true},    {"yes", true}, {" yes \n", true},
                                                    {"Yes", false}, {"YES", false}, {"ye", false}, {"", false},
                                                    {"  ", false},  {"n", false},   {"yess", false}};
    for (const auto& [answer, runs] : answers) EXPECT_EQ(allows_tool_run(answer), runs) << '"' << answer << '"';
}

TEST(ChatConfirmation, TheQuestionNamesTheToolItsArgumentsAndWhyItCantRun) {
    const json data = {{"tool", "run_process"},
                       {"args", {{"name", "queue\x1b[2J"}, {"count", 2}}},
                       {"command", "php artisan queue:work"},
                       {"callId", 7}};
    EXPECT_EQ(confirmation_text(data, false), "Chat wants to run run_process.\n  count: 2\n  name: queue\\u{1b}[2J\n"
                                              "Not run: answer in a terminal or in Quenlo's Chat screen.\n");
    EXPECT_EQ(confirmation_text(data, true),
              "Chat wants to run run_process.\n  count: 2\n  name: queue\\u{1b}[2J\n  command: php artisan queue:work\n");
    auto missing = data;
    missing["missing"] = true;
    EXPECT_TRUE(confirmation_text(missing, true).ends_with("Not run: that process isn't in the site's settings.\n"));

    EXPECT_EQ(print_refused_actions({{"tool", "read_log"}, {"status", "ran"}, {"args", {{"site", "shop"}, {"lines", 20}}}}),
              "Ran read_log (lines: 20, site: shop)");
    EXPECT_EQ(print_refused_actions({{"tool", "write_file"}, {"status", "skipped"}}), "Not run: write_file");
    EXPECT_EQ(print_refused_actions({{"tool", "x"}, {"status", "refused"}, {"reason", "tooMany"}, {"args", json::object()}}),
              "Not run, too many in one answer: x");
    EXPECT_EQ(print_refused_actions({{"tool", "x"}, {"status", "refused"}}), "Not allowed in chat: x");
}

} // namespace
} // namespace wyvel::cli
