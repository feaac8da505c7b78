#include "core/tasks/task_file_store.hpp"
#include "core/tasks/task_files.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace wyvel::tasks {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

class TaskFiles : public wyvel::testing::TempFolderTest {
protected:
    fs::path file(const std::string& key) const { return dir / "tasks" / (key + ".json"); }
    json on_disk(const std::string& key) const { return json::parse(read_file(file(key))); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir / "tasks")) out.insert(e.path().filename().string());
        return out;
    }
    Task add(const std::string& key, const std::string& title, std::string by = "you",
             std::uint64_t now = 1000) {
        auto added =
            insert_task(folder, key, NewTask{title, "", {}, std::move(by), TaskPriority::normal}, now);
        EXPECT_TRUE(added) << added.error().message();
        return added.value_or(Task{});
    }
    // "id:status" of the board's tasks, in board order.
    std::vector<std::string> board(const std::string& key, std::uint64_t now = 1000, bool archived = false) {
        auto b = read_board(folder, key, archived, now);
        EXPECT_TRUE(b) << b.error().message();
        std::vector<std::string> out;
        for (const Task& t : b.value_or(SiteTasks{}).tasks)
            out.push_back(t.id + ":" + std::string(store::to_text(t.status)));
        return out;
    }

    TaskFolder folder{dir / "tasks"};
};

TEST_F(TaskFiles, ReadsOldAndPartialFilesByTheirRules) {
    EXPECT_EQ(read_task_list(folder, "shop")->next_id, 1u);  // no file
    write_file(file("shop"), R"({"tasks": [], "extra": {"skipped": [1, 2]}})");
    auto empty = read_task_list(folder, "shop");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->agents);
    EXPECT_EQ(empty->next_id, 0u);
    EXPECT_EQ(add("shop", "first").id, "1");

    write_file(file("old"), R"({"agents": false, "nextId": 4, "deleted": {"2": 77, "9": 5}, "tasks": [
        {"id": "1", "title": "a", "createdMs": 10, "done": true, "status": "todo"},
        {"id": "2", "title": "b", "createdMs": 20, "status": "done", "doneAtMs": 30},
        {"id": "x", "title": "c", "createdMs": 40}]})");
    auto old = read_task_list(folder, "old");
    ASSERT_TRUE(old) << old.error().message();
    ASSERT_EQ(old->tasks.size(), 3u);
    EXPECT_EQ(old->tasks[0].status, TaskStatus::done);
    EXPECT_TRUE(old->tasks[1].done);
    EXPECT_EQ(old->tasks[1].updated_ms, 30u);
    EXPECT_EQ(old->tasks[2].updated_ms, 40u);
    EXPECT_EQ(old->tasks[1].deleted_ms, 77u);
    EXPECT_EQ(old->tasks[0].deleted_ms, std::nullopt);
    EXPECT_EQ(store::next_task_id(*old), 4u);

    // Written back: `done` follows the status, the entry naming no task is gone.
    ASSERT_TRUE(write_task_list(folder, "old", *old));
    const json written = on_disk("old");
    EXPECT_EQ(written["agents"], false);
    EXPECT_EQ(written["nextId"], 4);
    EXPECT_EQ(written["deleted"], json({{"2", 77}}));
    EXPECT_EQ(written["tasks"][0]["done"], true);
    EXPECT_EQ(written["tasks"][0]["status"], "done");
    EXPECT_FALSE(written["tasks"][2].contains("deletedMs"));
    EXPECT_EQ(read_file(file("old")).substr(0, 18), "{\n  \"agents\": fals");

    old->tasks[1].deleted_ms.reset();
    ASSERT_TRUE(write_task_list(folder, "old", *old));
    EXPECT_FALSE(on_disk("old").contains("deleted"));
}

TEST_F(TaskFiles, AListThatCantBeReadWholeIsNeverWrittenOver) {
    const std::string broken[] = {
        R"({"tasks": [{"id": "1", "createdMs": 5}]})",                      // no title
        R"({"tasks": [], "tasks": []})",                                    // a member twice
        R"({"tasks": [{"id": "1", "title": "precious", "createdMs": 5}])",  // cut short
        R"({"tasks": [{"id": "1", "title": "t", "createdMs": 5, "status": "urgent"}]})",
    };
    for (const std::string& text : broken) {
        write_file(file("shop"), text);
        auto read = read_task_list(folder, "shop");
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind, TaskError::Kind::read);
        EXPECT_TRUE(read.error().message().starts_with("Couldn't read the tasks: "))
            << read.error().message();
        EXPECT_FALSE(insert_task(folder, "shop", NewTask{"new", "", {}, "you", TaskPriority::normal}, 1000));
        EXPECT_FALSE(set_list_agents(folder, "shop", false));
        EXPECT_FALSE(
            run_bulk_change(folder, {{"shop", "1", TaskStatus::done, std::nullopt, false}}, "you", 1000));
        EXPECT_EQ(read_file(file("shop")), text);
    }
    // Sweeps pass it over and still do the other lists.
    add("@general", "other");
    ASSERT_TRUE(run_bulk_change(folder, {{"@general", "1", std::nullopt, std::nullopt, true}}, "you", 1000));
    EXPECT_EQ(purge_deleted_tasks(folder, 2000).value_or(0), 1u);
    EXPECT_EQ(read_file(file("shop")), broken[3]);
    EXPECT_EQ(names(), (std::set<std::string>{"@general.json", "shop.json"}));
}

TEST_F(TaskFiles, AFailedWriteKeepsTheOldListAndPutsBackTheOthers) {
    add("a", "kept");
    const std::string a_before = read_file(file("a"));
    // A folder where b's file would go: its rename can't succeed.
    fs::create_directories(file("b") / "in-the-way");
    std::map<std::string, TaskFile> changed;
    ListsAsRead as_read;
    auto a = read_task_list(folder, "a");
    as_read.emplace("a", *a);
    as_read.emplace("b", std::nullopt);
    as_read.emplace("c", std::nullopt);
    a->tasks.clear();
    changed["a"] = *a;
    changed["b"] = TaskFile{};
    changed["c"] = TaskFile{};
    auto written = write_task_lists(folder, changed, as_read);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, TaskError::Kind::io);
    EXPECT_TRUE(written.error().message().starts_with("Couldn't save the tasks: "))
        << written.error().message();
    EXPECT_EQ(read_file(file("a")), a_before);
    // c comes after b and was never written; no temporary file is left.
    EXPECT_EQ(names(), (std::set<std::string>{"a.json", "b.json"}));

    // A list that had no file loses the one written before the failure.
    fs::rename(file("b"), dir / "b-moved");
    fs::create_directories(file("c") / "in-the-way");
    changed.erase("a");
    auto again = write_task_lists(folder, changed, as_read);
    ASSERT_FALSE(again);
    EXPECT_EQ(names(), (std::set<std::string>{"a.json", "c.json"}));
}

TEST_F(TaskFiles, ChangesFollowTheBoardRulesWithoutActivity) {
    add("@general", "one");
    add("@general", "two");
    add("@general", "three");
    // A claim, and a second agent refused while it runs; it ends when its time runs out.
    auto claimed = run_task_change(folder, "@general", "1", 2000, true, claim_change("Ada", 5000));
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_EQ(claimed->entries.size(), 1u);
    EXPECT_EQ(claimed->entries[0].at_ms, 2000u);
    auto refused = run_task_change(folder, "@general", "1", 3000, true, claim_change("Bob", 9000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TaskError::Kind::claimed);
    EXPECT_EQ(end_expired_claims(folder, 4000)->size(), 0u);
    auto ended = end_expired_claims(folder, 5000);
    ASSERT_EQ(ended->size(), 1u);
    EXPECT_EQ((*ended)[0].by, "Ada");
    EXPECT_EQ(on_disk("@general")["tasks"][0]["status"], "todo");

    // Waits, order, detail.
    TaskPatch wait;
    wait.after = std::vector<std::string>{"1"};
    ASSERT_TRUE(
        run_task_change(folder, "@general", "2", 6000, true, patch_change(wait, "you", Finishing::none)));
    auto waiting = run_task_change(folder, "@general", "2", 6000, true, claim_change("Ada", 9000));
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().message(),
              "Task 2 waits for 1 (one) first. Pick another task, or finish that first.");
    ASSERT_TRUE(reorder_list(folder, "@general", {"3", "3", "2"}));
    EXPECT_EQ(board("@general"), (std::vector<std::string>{"3:todo", "2:todo", "1:todo"}));
    EXPECT_FALSE(reorder_list(folder, "@general", {"9"}));
    auto detail = read_task_detail(folder, "@general", "2", 6000);
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->activity_kept);
    EXPECT_TRUE(detail->activity.empty());

    // The agents switch holds agents back, not "you".
    ASSERT_TRUE(set_list_agents(folder, "@general", false));
    EXPECT_EQ(
        insert_task(folder, "@general", NewTask{"x", "", {}, "Ada", TaskPriority::normal}, 7000).error().kind,
        TaskError::Kind::agents_off);
    EXPECT_EQ(add("@general", "mine").id, "4");
    EXPECT_EQ(on_disk("@general")["nextId"], 5);
}

TEST_F(TaskFiles, DeleteRestorePurgeAndArchive) {
    add("@general", "one");
    add("@general", "two");
    TaskPatch wait;
    wait.after = std::vector<std::string>{"1"};
    ASSERT_TRUE(
        run_task_change(folder, "@general", "2", 1500, true, patch_change(wait, "you", Finishing::none)));
    ASSERT_TRUE(run_task_change(folder, "@general", "1", 2000, false, delete_change()));
    EXPECT_EQ(on_disk("@general")["deleted"], json({{"1", 2000}}));
    EXPECT_EQ(board("@general"), std::vector<std::string>{"2:todo"});
    EXPECT_TRUE(read_board(folder, "@general", false, 2000)->tasks[0].after.empty());  // hidden, still kept
    EXPECT_EQ(on_disk("@general")["tasks"][1]["after"], json::array({"1"}));

    // A repeat is answered once; too late is Gone; one not deleted is refused.
    auto restored = restore_deleted(folder, {{"@general", "1"}, {"@general", "1"}}, 11999);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(restored->size(), 1u);
    EXPECT_EQ(restore_deleted(folder, {{"@general", "1"}}, 12000).error().message(), "Task 1 isn't deleted.");
    ASSERT_TRUE(run_task_change(folder, "@general", "1", 20000, false, delete_change()));
    EXPECT_EQ(restore_deleted(folder, {{"@general", "1"}}, 30000).error().kind, TaskError::Kind::gone);

    // The purge takes it for good and cleans the waits.
    EXPECT_EQ(purge_deleted_tasks(folder, 19999).value_or(9), 0u);
    EXPECT_EQ(purge_deleted_tasks(folder, 20000).value_or(0), 1u);
    const json after_purge = on_disk("@general");
    EXPECT_EQ(after_purge["tasks"].size(), 1u);
    EXPECT_FALSE(after_purge["tasks"][0].contains("after"));
    EXPECT_FALSE(after_purge.contains("deleted"));

    // Done long enough ago: archived, then cleared.
    ASSERT_TRUE(
        run_bulk_change(folder, {{"@general", "2", TaskStatus::done, std::nullopt, false}}, "you", 30000));
    EXPECT_EQ(archive_done(folder, 30000, 40000)->size(), 0u);
    EXPECT_EQ(*archive_done(folder, 30001, 40000), std::vector<std::string>{"@general"});
    EXPECT_TRUE(board("@general", 40000).empty());
    EXPECT_EQ(read_board(folder, "@general", false, 40000)->archived_count, 1u);
    EXPECT_EQ(board("@general", 40000, true), std::vector<std::string>{"2:done"});
    EXPECT_EQ(delete_archived(folder, "@general").value_or(0), 1u);
    EXPECT_TRUE(on_disk("@general")["tasks"].empty());
}

TEST_F(TaskFiles, MovesAndBulkChangesAreAllOrNothing) {
    add("a", "one");
    add("a", "two");
    add("b", "b-one");
    // The second entry is refused: the first isn't written either.
    auto bulk = run_bulk_change(
        folder,
        {{"a", "1", TaskStatus::done, std::nullopt, false}, {"b", "9", std::nullopt, std::nullopt, true}},
        "you", 2000);
    ASSERT_FALSE(bulk);
    EXPECT_EQ(bulk.error().kind, TaskError::Kind::not_found);
    EXPECT_EQ(on_disk("a")["tasks"][0]["status"], "todo");
    EXPECT_EQ(run_bulk_change(folder, {{"a", "1", std::nullopt, std::nullopt, true}}, "Ada", 2000)
                  .error()
                  .message(),
              "Agents can't delete tasks. Ask the person using Quenlo to delete them.");

    auto changed = run_bulk_change(folder,
                                   {{"a", "1", TaskStatus::done, TaskPriority::high, false},
                                    {"a", "1", std::nullopt, std::nullopt, true}},
                                   "you", 2000);
    ASSERT_TRUE(changed) << changed.error().message();
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ((*changed)[0].task.priority, TaskPriority::high);
    EXPECT_EQ(on_disk("a")["deleted"], json({{"1", 2000}}));

    // Moved tasks get the target's next ids and leave the source's waits.
    auto moved = move_list_tasks(folder, "a", "b", {"2"}, 3000);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ((*moved)[0].id, "2");
    EXPECT_EQ((*moved)[0].order, on_disk("b")["tasks"][0]["order"].get<std::int64_t>() + 1);
    EXPECT_EQ(board("b"), (std::vector<std::string>{"1:todo", "2:todo"}));
    EXPECT_EQ(on_disk("a")["tasks"].size(), 1u);  // the deleted one waits for its purge
    EXPECT_EQ(move_list_tasks(folder, "a", "b", {"2"}, 3000).error().kind, TaskError::Kind::not_found);

    // A target that can't be read leaves both lists as they were.
    add("a", "three");
    const std::string a_with_three = read_file(file("a"));
    fs::remove(file("c"));
    fs::create_directories(file("c") / "in-the-way");
    EXPECT_FALSE(move_list_tasks(folder, "a", "c", {"3"}, 4000));
    EXPECT_EQ(read_file(file("a")), a_with_three);
}

TEST_F(TaskFiles, ListsEveryValidListFile) {
    write_file(file("shop"), "{}");
    write_file(file("@general"), "{}");
    write_file(dir / "tasks" / "bad name.json", "{}");
    write_file(dir / "tasks" / "notes.txt", "{}");
    write_file(dir / "tasks" / "\xff.json", "{}");
    write_file(dir / "tasks" / ".shop.json.1-2.tmp", "{}");
    EXPECT_EQ(task_list_keys(folder), (std::vector<std::string>{"@general", "shop"}));
    EXPECT_TRUE(task_list_keys(TaskFolder{dir / "missing"}).empty());
}

} // namespace
} // namespace wyvel::tasks
