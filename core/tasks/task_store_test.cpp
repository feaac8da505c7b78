#include "core/tasks/task_store.hpp"

#include "core/tasks/task_ops.hpp"

#include "core/store/open_store.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wyvel::tasks {
namespace {

class TaskStoreTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        auto opened = store::open_store(dir);
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        handle = opened->handle;
    }
    void TearDown() override {
        store::close_store(handle);
    }

    template <class F>
    auto on_db(F f) {
        using R = std::invoke_result_t<F&, Connection&>;
        auto job = [f = std::move(f)](Connection& c) mutable -> store::StoreResult<R> { return f(c); };
        auto r = store::store_call_blocking(handle, std::move(job));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }

    Task add(const std::string& key, const std::string& title, std::uint64_t now = 1000) {
        auto added = on_db([&](Connection& c) { return insert_task(c, key, NewTask{title, "", {}, "you", TaskPriority::normal}, now); });
        EXPECT_TRUE(added.has_value()) << added.error().message();
        return *added;
    }

    TaskResult<TaskChange> change(const std::string& key, const std::string& id, std::uint64_t now, TaskChangeFn fn,
                                  bool needs_list = true) {
        return on_db([&](Connection& c) { return run_task_change(c, key, id, now, needs_list, fn); });
    }

    store::StoreHandle handle;
};

TEST_F(TaskStoreTest, ConcurrentClaimsHaveOneWinner) {
    add("@general", "Contended");
    constexpr int agents = 20;
    std::atomic<int> winners = 0;
    std::vector<std::string> refusals(agents);
    std::vector<std::thread> threads;
    for (int i = 0; i < agents; ++i) {
        threads.emplace_back([&, i] {
            auto job = [i](Connection& c) -> store::StoreResult<TaskResult<TaskChange>> {
                return run_task_change(c, "@general", "1", 2000, true, claim_change("agent-" + std::to_string(i), 302000));
            };
            auto r = store::store_call_blocking(handle, std::move(job));
            if (r && *r) ++winners;
            else if (r) refusals[static_cast<std::size_t>(i)] = r->error().message();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    int claimed = 0;
    for (const auto& text : refusals) {
        if (text.empty()) continue;
        ++claimed;
        EXPECT_TRUE(text.starts_with("Task 1 is claimed by agent-")) << text;
        EXPECT_TRUE(text.ends_with(" for another 5 min. Pick another task, or wait until the claim runs out.")) << text;
    }
    EXPECT_EQ(claimed, agents - 1);
    auto detail = on_db([](Connection& c) { return read_task_detail(c, "@general", "1", 2000); });
    ASSERT_TRUE(detail.has_value());
    ASSERT_EQ(detail->activity.size(), 2u);  // added, claimed: refusals leave nothing behind
    EXPECT_EQ(detail->activity[1].kind, EventKind::claimed);
}

TEST_F(TaskStoreTest, ClaimRulesWaitsBlocksAndReview) {
    add("shop", "First");
    add("shop", "Second");
    TaskPatch wait;
    wait.after = std::vector<std::string>{"1"};
    ASSERT_TRUE(change("shop", "2", 1100, patch_change(wait, "you", Finishing::none)).has_value());
    EXPECT_EQ(change("shop", "2", 1200, claim_change("A", 9000)).error().message(),
              "Task 2 waits for 1 (First) first. Pick another task, or finish that first.");
    // A cycle is refused, naming the task being edited.
    TaskPatch cycle;
    cycle.after = std::vector<std::string>{"2"};
    EXPECT_EQ(change("shop", "1", 1200, patch_change(cycle, "you", Finishing::none)).error().message(),
              "Task 1 can't wait for a task that already waits for it.");

    ASSERT_TRUE(change("shop", "1", 1300, claim_change("A", 9000)).has_value());
    EXPECT_EQ(change("shop", "1", 1400, block_change("B", "why")).error().kind, TaskError::Kind::claimed);
    auto blocked = change("shop", "1", 1500, block_change(" a ", "Needs a key"), false);
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(blocked->task.status, TaskStatus::doing);
    EXPECT_FALSE(blocked->task.claimed_by);
    EXPECT_EQ(change("shop", "1", 1600, claim_change("A", 9000)).error().message(),
              "Task 1 is blocked: Needs a key. Wait for a reply.");
    auto answered = change("shop", "1", 1700, note_change("you", "Here it is"), false);
    ASSERT_TRUE(answered.has_value());
    ASSERT_EQ(answered->entries.size(), 2u);
    EXPECT_EQ(answered->entries[1].kind, EventKind::unblocked);
    EXPECT_EQ(answered->task.status, TaskStatus::todo);

    auto review = change("shop", "1", 1800, review_change("A", "Did it", std::nullopt, true), false);
    ASSERT_TRUE(review.has_value());
    EXPECT_EQ(review->task.status, TaskStatus::review);
    EXPECT_EQ(change("shop", "1", 1900, review_change("A", "Again", std::nullopt, true), false).error().message(),
              "Task 1 is already waiting for review.");
    auto back = change("shop", "1", 2000, send_back_change("Fix the tests"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->task.status, TaskStatus::todo);
    EXPECT_EQ(back->task.order, 0);  // one ahead of task 2, the other todo task
    auto done = change("shop", "1", 2100, review_change("A", "Finished", std::nullopt, false), false);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->task.status, TaskStatus::done);
    EXPECT_EQ(done->task.done_by, "A");
    EXPECT_EQ(done->entries.back().text, "Finished");
}

TEST_F(TaskStoreTest, AgentsDayCountsEachAgentOnceWhateverItsCase) {
    add("@general", "One", 500);
    add("@general", "Two", 500);
    add("@general", "Three", 500);
    ASSERT_TRUE(change("@general", "1", 1000, claim_change("Claude Code", 100000)).has_value());
    ASSERT_TRUE(change("@general", "2", 1100, claim_change("claude code ", 100000)).has_value());
    ASSERT_TRUE(change("@general", "2", 1200, block_change("Claude code", "Which one?"), false).has_value());
    ASSERT_TRUE(change("@general", "3", 900, claim_change("Cursor", 950)).has_value());
    ASSERT_TRUE(change("@general", "1", 1300, note_change("you", "Thanks"), false).has_value());

    auto count = [&](std::uint64_t since) {
        auto rows = on_db([&](Connection& c) { return agents_today_rows(c, since, 2000); });
        EXPECT_TRUE(rows.has_value());
        return rows ? count_agent_days(*rows, 2000) : std::vector<AgentDay>{};
    };
    auto day = count(0);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].name, "Claude Code");
    EXPECT_EQ((std::array{day[0].claimed, day[0].blocked, day[0].working}), (std::array{2u, 1u, 1u}));
    EXPECT_EQ(day[0].last_ms, 1200);
    EXPECT_EQ(day[1].name, "Cursor");
    EXPECT_EQ(day[1].working, 0u);  // its claim ran out
    EXPECT_EQ(count(1000).size(), 1u);

    struct Case {
        std::uint64_t now;
        std::int64_t offset;
        std::uint64_t since;
    };
    constexpr std::uint64_t d = 86400000;
    const Case cases[] = {
        {3 * d + 5, 60, 3 * d - 3600000},
        {3 * d + 3600000, -300, 2 * d + 18000000},  // still yesterday five hours west
        {1000, 600, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(local_day_start(c.now, c.offset), c.since) << c.now << " " << c.offset;
}

TEST_F(TaskStoreTest, StaleEditsAndAgentsSwitch) {
    Task t = add("shop", "Edit me");
    TaskPatch p;
    p.title = "Edited";
    p.if_updated_ms = t.updated_ms;
    auto first = change("shop", "1", 1000, patch_change(p, "you", Finishing::none));
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->task.updated_ms, t.updated_ms);  // same millisecond still moves it on
    EXPECT_EQ(change("shop", "1", 1000, patch_change(p, "you", Finishing::none)).error().kind, TaskError::Kind::stale);

    ASSERT_TRUE(on_db([](Connection& c) { return set_list_agents(c, "shop", false); }).has_value());
    EXPECT_EQ(change("shop", "1", 1100, claim_change("you", 5000)).error().kind, TaskError::Kind::agents_off);
    EXPECT_TRUE(change("shop", "1", 1100, note_change("you", "still fine"), false).has_value());
    auto agent_add = on_db([](Connection& c) { return insert_task(c, "shop", NewTask{"x", "", {}, "Bot", TaskPriority::normal}, 1); });
    EXPECT_EQ(agent_add.error().kind, TaskError::Kind::agents_off);
}

TEST_F(TaskStoreTest, ExpiredClaimsEndIncludingOnesWithoutAnEnd) {
    add("shop", "Runs out");
    add("shop", "No end");
    ASSERT_TRUE(change("shop", "1", 1000, claim_change("A", 2000)).has_value());
    // A claim without an end, as old files may hold.
    ASSERT_TRUE(on_db([](Connection& c) -> SqlResult<std::int64_t> {
                    return c.execute("UPDATE tasks SET status = 'doing', claimed_by = 'B' WHERE id = '2'");
                }).has_value());
    auto none = on_db([](Connection& c) { return end_expired_claims(c, 1999); });
    ASSERT_TRUE(none.has_value());
    ASSERT_EQ(none->size(), 1u);  // only the one without an end
    auto ended = on_db([](Connection& c) { return end_expired_claims(c, 2000); });
    ASSERT_TRUE(ended.has_value());
    ASSERT_EQ(ended->size(), 1u);
    EXPECT_EQ((*ended)[0].by, "A");
    EXPECT_EQ((*ended)[0].task.status, TaskStatus::todo);
}

TEST_F(TaskStoreTest, ReorderMoveDeleteRestorePurge) {
    for (auto title : {"one", "two", "three", "four"}) add("shop", title);
    ASSERT_TRUE(on_db([](Connection& c) { return reorder_list(c, "shop", {"3", "1"}); }).has_value());
    auto board = on_db([](Connection& c) { return read_board(c, "shop", false, 5000); });
    ASSERT_TRUE(board.has_value());
    std::vector<std::string> order;
    for (const Task& t : board->tasks) order.push_back(t.id);
    EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "2", "4"}));
    EXPECT_EQ(on_db([](Connection& c) { return reorder_list(c, "shop", {"9"}); }).error().kind,
              TaskError::Kind::not_found);

    TaskPatch wait;
    wait.after = std::vector<std::string>{"2"};
    ASSERT_TRUE(change("shop", "4", 3000, patch_change(wait, "you", Finishing::none)).has_value());
    auto moved = on_db([](Connection& c) { return move_list_tasks(c, "shop", "@general", {"2"}, 4000); });
    ASSERT_TRUE(moved.has_value());
    ASSERT_EQ(moved->size(), 1u);
    EXPECT_EQ((*moved)[0].id, "1");
    EXPECT_EQ((*moved)[0].order, 1);
    auto moved_detail = on_db([](Connection& c) { return read_task_detail(c, "@general", "1", 4000); });
    ASSERT_TRUE(moved_detail.has_value());
    EXPECT_EQ(moved_detail->activity.front().kind, EventKind::added);
    EXPECT_EQ(moved_detail->activity.back().text, "shop.test");
    auto waiting = on_db([](Connection& c) { return read_task_detail(c, "shop", "4", 4000); });
    EXPECT_TRUE(waiting->task.after.empty());

    ASSERT_TRUE(change("shop", "1", 5000, delete_change(), false).has_value());
    EXPECT_EQ(change("shop", "1", 5000, delete_change(), false).error().kind, TaskError::Kind::not_found);
    auto late = on_db([](Connection& c) { return restore_deleted(c, {{"shop", "1"}}, 15000); });
    EXPECT_EQ(late.error().message(), "Couldn't restore \u201cone\u201d: it was deleted more than 10 seconds ago.");
    auto restored = on_db([](Connection& c) { return restore_deleted(c, {{"shop", "1"}, {"shop", "1"}}, 14999); });
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->size(), 1u);  // a repeated ref is restored once
    EXPECT_EQ(on_db([](Connection& c) { return restore_deleted(c, {{"shop", "1"}}, 15000); }).error().message(),
              "Task 1 isn't deleted.");
    ASSERT_TRUE(change("shop", "1", 20000, delete_change(), false).has_value());
    auto purged = on_db([](Connection& c) { return purge_deleted_tasks(c, 20000); });
    EXPECT_EQ(*purged, 1u);
    EXPECT_EQ(on_db([](Connection& c) { return restore_deleted(c, {{"shop", "1"}}, 20001); }).error().message(),
              "Couldn't restore task 1: it was deleted more than 10 seconds ago.");
}

TEST_F(TaskStoreTest, BulkChangesAreAllOrNothing) {
    add("shop", "a");
    add("shop", "b");
    std::vector<BulkItem> items{{"shop", "1", std::nullopt, TaskPriority::low, false},
                                {"shop", "2", std::nullopt, TaskPriority::high, true}};
    auto refused = on_db([&](Connection& c) { return run_bulk_change(c, items, "Claude", 3000); });
    EXPECT_EQ(refused.error().message(), "Agents can't delete tasks. Ask the person using Quenlo to delete them.");
    auto board = on_db([](Connection& c) { return read_board(c, "shop", false, 3000); });
    EXPECT_EQ(board->tasks[0].priority, TaskPriority::normal);  // nothing of the refused change stayed
    auto changed = on_db([&](Connection& c) { return run_bulk_change(c, items, "you", 3000); });
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    board = on_db([](Connection& c) { return read_board(c, "shop", false, 3000); });
    ASSERT_EQ(board->tasks.size(), 1u);
    EXPECT_EQ(board->tasks[0].priority, TaskPriority::low);
}

TEST_F(TaskStoreTest, ArchivingIsStrictlyBeforeTheCutoff) {
    add("shop", "old");
    add("shop", "older");
    TaskPatch finish;
    finish.status = TaskStatus::done;
    ASSERT_TRUE(change("shop", "1", 100, patch_change(finish, "you", Finishing::none)).has_value());
    ASSERT_TRUE(change("shop", "2", 99, patch_change(finish, "you", Finishing::none)).has_value());
    auto sites = on_db([](Connection& c) { return archive_done(c, 100, 5000); });
    ASSERT_TRUE(sites.has_value());
    EXPECT_EQ(sites->size(), 1u);
    auto board = on_db([](Connection& c) { return read_board(c, "shop", false, 5000); });
    EXPECT_EQ(board->archived_count, 1u);
    EXPECT_EQ(*on_db([](Connection& c) { return delete_archived(c, "shop"); }), 1u);
}

} // namespace
} // namespace wyvel::tasks
