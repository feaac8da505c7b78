/*
 * Checks the shared task rules by calling them directly on literal values and on Tasks built in
 * memory, with no database. Refusals are often compared as whole sentences, so rewording one means
 * changing it here too. Time is passed in as plain milliseconds, which lets the claim test sit
 * just either side of a limit. Some tests reuse one Task across several calls, so their later
 * lines depend on the state the earlier ones left.
 */
#include "core/tasks/task_rules.hpp"

#include <gtest/gtest.h>

namespace wyvel::tasks {
namespace {

// Runs clean_tags from a table, then probes the title, notes, name and list key rules one by one.
// Lengths are tried at the edge, such as 60 and 61 letters for a name.
TEST(TaskFieldRules, CleanOrRefuse) {
    struct Case {
        std::vector<std::string> tags;
        std::optional<std::vector<std::string>> cleaned;
        std::string refusal;
    };
    // The first row shows the cleaning in one go: the # goes, Cart becomes cart and merges with
    // the next tag, and the blank one is dropped, leaving two of four. A tag too long to quote is
    // cut to 32 characters before the ellipsis.
    const Case cases[] = {
        {{"#Cart", "cart", "  ", "ui/nav"}, std::vector<std::string>{"cart", "ui/nav"}, ""},
        {{std::string(33, 'a')}, std::nullopt,
         "\"" + std::string(32, 'a') + "\u2026\" isn't a tag. A tag is 1 to 32 characters: a to z, 0 to 9, _, / and -."},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, std::nullopt, "A task can have at most 10 tags."},
        {{"no space"}, std::nullopt,
         "\"no space\" isn't a tag. A tag is 1 to 32 characters: a to z, 0 to 9, _, / and -."},
        // The refusal quotes the tag as it was typed, so the user finds it in what they wrote.
        {{" #Big Tag "}, std::nullopt,
         "\"#Big Tag\" isn't a tag. A tag is 1 to 32 characters: a to z, 0 to 9, _, / and -."},
        {{std::string(40, 'A')}, std::nullopt,
         "\"" + std::string(32, 'A') + "\u2026\" isn't a tag. A tag is 1 to 32 characters: a to z, 0 to 9, _, / and -."},
    };
    for (const Case& c : cases) {
        auto r = clean_tags(c.tags);
        if (c.cleaned) {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, *c.cleaned);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.refusal);
        }
    }
    EXPECT_EQ(clean_title("   ").error().message(), "A task needs a title");
    EXPECT_EQ(*clean_title("  Ship it "), "Ship it");
    // The length 8 is given by hand because a string_view made from the bare literal would stop at
    // the NUL, and the rule would see just "Ship".
    EXPECT_EQ(clean_title(std::string_view("Ship\0 it", 8)).error().message(),
              "A task's title can't contain a NUL character. Take it out of the title.");
    EXPECT_EQ(clean_notes(std::string(20001, 'x')).error().message(),
              "Keep a task's description to 20,000 characters or fewer.");
    EXPECT_EQ(*clean_notes("  keep leading\n\n"), "  keep leading");
    // White space beyond ASCII is white space too: a title of no-break spaces is none.
    EXPECT_EQ(clean_title("\u3000\u00a0").error().message(), "A task needs a title");
    EXPECT_EQ(*clean_title("\u00a0Ship it\u2009"), "Ship it");
    EXPECT_EQ(*clean_notes("note\u00a0\u3000\n"), "note");
    EXPECT_EQ(*clean_who("\u00a0you\u00a0"), "you");
    EXPECT_EQ(*clean_who(" YoU "), "you");
    EXPECT_EQ(*clean_who(" Claude Code "), "Claude Code");
    EXPECT_TRUE(clean_who(std::string(60, 'a')).has_value());
    EXPECT_FALSE(clean_who(std::string(61, 'a')).has_value());
    EXPECT_EQ(clean_who("caf\xc3\xa9").error().message(), "Agent names use plain letters, digits and punctuation.");
    // A list key is the bare name: shop is a key, and shop.test is how messages show it.
    EXPECT_EQ(check_list_key("shop.test").error().message(), "shop.test isn't a site name");
    EXPECT_TRUE(check_list_key("@general").has_value());
    EXPECT_EQ(too_many_tasks("@general").message(),
              "General has 1,000 tasks, archived ones included. Delete archived tasks in Task settings, or delete "
              "some you don't need.");
}

TEST(TaskErrors, SentencesAndStatuses) {
    EXPECT_EQ(TaskError::not_found("@general", "7").message(), "General has no task 7. List the tasks to see their ids.");
    EXPECT_EQ(TaskError::not_found("shop", "7").status(), 404);
    EXPECT_EQ(TaskError::claimed("3", "Claude", 2).status(), 409);
    EXPECT_EQ(TaskError::agents_off("shop").message(),
              "AI agents can't use shop.test's tasks. Turn on shop.test under Lists agents can use, in Quenlo's Task "
              "settings.");
    EXPECT_EQ(TaskError::agents_off("shop").status(), 403);
    EXPECT_EQ(TaskError::stale().status(), 409);
    EXPECT_EQ(TaskError::gone("x").status(), 404);
    auto engine_error = TaskError::claimed("3", "Claude", 2).to_engine();
    EXPECT_EQ(engine_error.text(),
              "Task 3 is claimed by Claude for another 2 min. Pick another task, or wait until the claim runs out.");
}

// A claim's end is exclusive and its remaining time rounds up to whole minutes. With the end at
// 100000, 59999 ms left reads as 1 minute and 60001 ms as 2; at 99999 the claim still holds, at
// 100000 it is gone.
TEST(TaskClaims, RemainingMinutesRoundUp) {
    Task t;
    t.id = "1";
    t.claimed_by = "A";
    t.claimed_until_ms = 100000;
    EXPECT_EQ(claimed_refusal(t, 100000 - 59999).minutes, 1u);
    EXPECT_EQ(claimed_refusal(t, 100000 - 60001).minutes, 2u);
    EXPECT_TRUE(own_claim_check(t, " a ", 99999).has_value());  // same agent, other case and spaces
    EXPECT_EQ(own_claim_check(t, "A", 100000).error().message(), "Task 1 isn't claimed by A. Claim it first.");
}

TEST(TaskStatusRule, LeavingDoneReopensAndReviewByYouCreatesAReview) {
    Task t;
    t.status = TaskStatus::done;
    t.done = true;
    t.done_at_ms = 5;
    t.archived_ms = 6;
    auto entries = set_task_status(t, TaskStatus::todo, "you", 10);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, EventKind::status);
    EXPECT_EQ(entries[0].text, "todo");
    EXPECT_FALSE(t.done_by.has_value());
    EXPECT_FALSE(t.done_at_ms || t.archived_ms || t.done);
    // Setting the status the task already has writes no entry and leaves updated_ms at 10, though
    // this call passes 11.
    EXPECT_TRUE(set_task_status(t, TaskStatus::todo, "you", 11).empty());
    EXPECT_EQ(t.updated_ms, 10u);
    set_task_status(t, TaskStatus::review, "you", 12);
    ASSERT_TRUE(t.review);
    EXPECT_EQ(t.review->by, "you");
    Task u;
    // An agent gets no review record from the status rule alone; request_review fills one in with
    // the summary.
    set_task_status(u, TaskStatus::review, "Claude", 12);
    EXPECT_FALSE(u.review);
}

TEST(TaskAgentRules, OrderOfRefusals) {
    Task t;
    t.id = "4";
    t.status = TaskStatus::review;
    t.claimed_by = "Other";
    t.claimed_until_ms = 1000;
    // The task is both in review and claimed by Other until 1000, so this answer shows that the
    // review check comes before the claim check.
    EXPECT_EQ(agent_update_rules(t, "A", std::nullopt, 0).error().message(),
              "Task 4 is waiting for review. Add a note with task_note instead.");
    t.status = TaskStatus::doing;
    EXPECT_EQ(agent_update_rules(t, "A", std::nullopt, 0).error().kind, TaskError::Kind::claimed);
    t.claimed_by.reset();
    EXPECT_EQ(agent_update_rules(t, "A", TaskStatus::done, 0).error().message(),
              "Agents can't move task 4 to Review or Done with an update. Ask for review with task_review.");
    t.blocked = store::Blocked{"A", "Need a key?", 1};
    // A block stops a status change, not an edit that leaves the status alone.
    EXPECT_TRUE(agent_update_rules(t, "A", std::nullopt, 0).has_value());
    EXPECT_EQ(agent_update_rules(t, "A", TaskStatus::todo, 0).error().message(),
              "Task 4 is blocked: Need a key? Wait for a reply.");
    // With no status asked for, the block raises no objection, so this refusal comes from the
    // list's switch. The person passes in capitals too, even to set Done while the switch is off.
    EXPECT_EQ(agent_gate(t, "A", "shop", false, std::nullopt, 0).error().kind, TaskError::Kind::agents_off);
    EXPECT_TRUE(agent_gate(t, "YOU", "shop", false, TaskStatus::done, 0).has_value());
}

TEST(TaskSteps, ParseAndTick) {
    struct Case {
        std::string line;
        std::optional<Step> step;
    };
    const Case cases[] = {
        {"- [x] ship", Step{"ship", true}},
        {"10) [X] done too", Step{"done too", true}},
        {"3.  [ ]  spaced  ", Step{"spaced", false}},
        {"-[x] no space", std::nullopt},
        {"- [x]   ", std::nullopt},
        {"* [y] other", std::nullopt},
        {"1234567890. [ ] too many digits", std::nullopt},
        {"\u00a0\u3000- [x] indented past ASCII", Step{"indented past ASCII", true}},
        {"- \u2003[ ] spaced past ASCII", Step{"spaced past ASCII", false}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_step(c.line), c.step) << c.line;

    // Equal step texts are matched one by one: two fresh ticks give two entries, and a step ticked
    // before gives none. A ticked step that the old notes lack writes nothing either. The carriage
    // return in the new notes must not spoil the match.
    EXPECT_EQ(step_entries("- [ ] a\n- [ ] a", "- [x] a\r\n- [x] a", "Bot").size(), 2u);
    EXPECT_EQ(step_entries("- [x] a\n- [ ] a", "- [x] a\n- [x] a", "Bot").size(), 1u);
    EXPECT_TRUE(step_entries("", "- [x] new", "Bot").empty());
}

TEST(TaskText, ShortenAndGroup) {
    EXPECT_EQ(shorten_text("abcdef", 3), "abc\u2026");
    EXPECT_EQ(shorten_text("abc", 3), "abc");
    EXPECT_EQ(group_digits(1000), "1,000");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(1234567), "1,234,567");
}

} // namespace
} // namespace wyvel::tasks
