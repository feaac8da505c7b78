#include "cli/text/task_text.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

store::Task task(std::string id, std::string title, store::TaskStatus status = store::TaskStatus::todo) {
    store::Task t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.status = status;
    return t;
}

constexpr std::uint64_t now = 1'767'225'600'000;

TEST(TaskText, FiltersForTerminalsAndJson) {
    EXPECT_EQ(strip_hidden_chars("a\u202Eb\tc\r\nd\u200Be\x7F"), "abc\nde");
    EXPECT_EQ(collapse_whitespace("  Fix  the\ncart\u00A0 now "), "Fix the cart now");
    EXPECT_EQ(escape_text_block("{\"t\":\"a\u200Bb\"}\nx\x1B\U000E0001"),
              "{\"t\":\"a\\u200bb\"}\nx\\u001b\\udb40\\udc01");
}

TEST(TaskText, TaskLines) {
    auto fix = task("7", "Fix  the\ncart");
    fix.priority = store::TaskPriority::high;
    fix.tags = {"cart", "ui"};
    EXPECT_EQ(task_line(fix, now), "[ ]    7  !high  Fix the cart  #cart #ui");

    auto long_id = task("12345", "Ship", store::TaskStatus::doing);
    long_id.claimed_by = "Claude Code";
    long_id.claimed_until_ms = now + 61'000;
    long_id.after = {"3", "4"};
    EXPECT_EQ(task_line(long_id, now), "[~] 12345  Ship  claimed by Claude Code for 2 min  after 3, 4");
    long_id.claimed_until_ms = now;
    EXPECT_EQ(task_line(long_id, now), "[~] 12345  Ship  after 3, 4") << "a claim that ran out shows nothing";

    // The id's field counts characters, whatever width a terminal gives them.
    for (const auto& [id, line] : {std::pair{"日本", "[ ]   日本  T"}, {"😀", "[ ]    😀  T"}, {"é", "[ ]    é  T"}})
        EXPECT_EQ(task_line(task(id, "T"), now), line);

    auto blocked = task("2", "Wait", store::TaskStatus::doing);
    blocked.blocked = store::Blocked{"Claude Code", std::string(81, 'r')};
    EXPECT_EQ(task_line(blocked, now), "[~]    2  Wait  blocked by Claude Code: " + std::string(80, 'r') + "…");
    blocked.blocked->reason = std::string(80, 'r');
    EXPECT_EQ(task_line(blocked, now), "[~]    2  Wait  blocked by Claude Code: " + std::string(80, 'r'));

    auto done = task("3", "Done \u202Eit", store::TaskStatus::done);
    done.done_by = "you";
    done.blocked = store::Blocked{"x", "y"};
    done.after = {"1"};
    EXPECT_EQ(task_line(done, now), "[x]    3  Done it  done by you");

    auto review = task("4", "Check", store::TaskStatus::review);
    review.review.emplace();
    review.review->by = " You ";
    review.review->summary = "all done";
    EXPECT_EQ(task_line(review, now), "[?]    4  Check  needs review");
    review.review->by = "Claude Code";
    EXPECT_EQ(task_line(review, now), "[?]    4  Check  needs review from Claude Code");
    EXPECT_EQ(task_heading(review), "Waiting for review: Check");
    EXPECT_EQ(task_heading(task("5", "Go", store::TaskStatus::doing)), "In progress: Go");
}

TEST(TaskText, DetailWithStepsNotesAndActivity) {
    tasks::TaskDetail detail;
    detail.task = task("4", "Check", store::TaskStatus::review);
    detail.task.added_by = "you";
    detail.task.notes = "  Look at:\n- [x] cart\n- [ ] totals\n\n  ";
    detail.task.review = store::Review{"Claude Code", "All done", 0, "fix/cart"};
    detail.steps = {{"cart", true}, {"totals", false}};
    detail.activity = {{now, "Claude Code", tasks::EventKind::note, "one\r\ntwo\nthree\n"},
                       {now + 60'000, "you", tasks::EventKind::status, "doing"},
                       {now + 120'000, "you", tasks::EventKind::status, "sideways"},
                       {now + 180'000, "you", tasks::EventKind::added, "hidden"}};
    const std::string indent(24, ' ');
    EXPECT_EQ(task_detail_text(detail, now),
              "[?]    4  Check  needs review from Claude Code\n"
              "Added by you. 1 of 2 steps done.\n"
              "Review from Claude Code (in the fix/cart workspace): All done\n"
              "\n  Look at:\n- [x] cart\n- [ ] totals\n"
              "\nActivity\n"
              "  2026-01-01 00:00 UTC  Claude Code  noted: one\n" +
                  indent + "two\n" + indent + "three\n" +
                  "  2026-01-01 00:01 UTC  you  moved it to In progress\n"
                  "  2026-01-01 00:02 UTC  you  moved it: sideways\n"
                  "  2026-01-01 00:03 UTC  you  added it\n");
    detail.activity_kept = false;
    detail.activity.clear();
    EXPECT_TRUE(task_detail_text(detail, now).ends_with("\nActivity isn't kept: Quenlo's database couldn't be opened.\n"));
}

} // namespace
} // namespace wyvel::cli
