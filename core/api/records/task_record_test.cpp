#include "core/api/records/task_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::store {
namespace {

// One task inside a list file.
Result<Task> one_task(const std::string& task_json) {
    auto file = parse_task_file(R"({"tasks": [)" + task_json + "]}");
    if (!file) return std::unexpected(file.error());
    EXPECT_EQ(file->tasks.size(), 1u);
    return file->tasks.at(0);
}

TEST(TaskRecord, AMinimalTaskTakesItsDefaults) {
    for (const char* form : {R"({"id": "1", "title": "t", "createdMs": 5})",
                             R"(["1", "t", "", false, 0, null, null, null, null, 5])"}) {
        auto task = one_task(form);
        ASSERT_TRUE(task) << form << ": " << task.error().message();
        Task expected;
        expected.id = "1";
        expected.title = "t";
        expected.created_ms = 5;
        expected.updated_ms = 5;  // filled in from createdMs
        EXPECT_EQ(*task, expected) << form;
        EXPECT_EQ(task->added_by, "you");
    }
}

TEST(TaskRecord, ListsBringDoneAndStatusIntoStep) {
    struct Case {
        const char* extra;
        TaskStatus status;
        bool done;
        std::uint64_t updated;
    };
    const Case cases[] = {
        {R"("done": true, "status": "todo")", TaskStatus::done, true, 5},
        {R"("done": false, "status": "done")", TaskStatus::done, true, 5},
        {R"("status": "review", "doneAtMs": 7)", TaskStatus::review, false, 7},
        {R"("updatedMs": 9, "doneAtMs": 7)", TaskStatus::todo, false, 9},
    };
    for (const auto& c : cases) {
        auto task = one_task(std::string(R"({"id": "1", "title": "t", "createdMs": 5, )") + c.extra + "}");
        ASSERT_TRUE(task) << c.extra << ": " << task.error().message();
        EXPECT_EQ(task->status, c.status) << c.extra;
        EXPECT_EQ(task->done, c.done) << c.extra;
        EXPECT_EQ(task->updated_ms, c.updated) << c.extra;
    }
}

TEST(TaskRecord, ReadsEveryMemberAndSkipsUnknownOnes) {
    auto task = one_task(R"({"id": "7", "title": "Ship", "notes": "n", "order": -3, "claimedBy": null,
        "createdMs": 1, "after": ["2"], "priority": "high", "tags": ["a", "b"],
        "blocked": {"by": "bot", "reason": "why?", "atMs": 4}, "review": ["bot", "done it", 6],
        "addedBy": "bot", "archivedMs": 8, "future": {"nested": [1, {"x": []}]}})");
    ASSERT_TRUE(task) << task.error().message();
    EXPECT_EQ(task->order, -3);
    EXPECT_EQ(task->claimed_by, std::nullopt);
    EXPECT_EQ(task->after, std::vector<std::string>{"2"});
    EXPECT_EQ(task->priority, TaskPriority::high);
    EXPECT_EQ(task->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(task->blocked, (Blocked{"bot", "why?", 4}));
    EXPECT_EQ(task->review, (Review{"bot", "done it", 6, std::nullopt}));
    EXPECT_EQ(task->added_by, "bot");
    EXPECT_EQ(task->archived_ms, 8u);
}

TEST(TaskRecord, RefusesWhatTheFormDoesNotAllow) {
    struct Case {
        const char* task;
        const char* error;  // the start of the error text
    };
    const Case cases[] = {
        {R"({"id": "1", "title": "t", "createdMs": 5, "status": "Done"})",
         R"(tasks[0].status: "Done" isn't a status. Use todo, doing, review or done.)"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "priority": "urgent"})",
         R"(tasks[0].priority: "urgent" isn't a priority. Use high, normal or low.)"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "status": {"doing": null}})",
         "tasks[0].status: invalid type: map, expected a string"},
        {R"({"title": "t", "createdMs": 5})", "tasks[0]: missing field `id`"},
        {R"({"id": "1", "title": "t"})", "tasks[0]: missing field `createdMs`"},
        {R"(["1", "t", "", false, 0, null, null, null, null])",
         "tasks[0]: invalid length 9, expected struct Task with 19 elements"},
        {R"(["1", "t"])", "tasks[0]: invalid length 9, expected struct Task with 19 elements"},
        {R"({"id": "1", "title": "t", "createdMs": -1})", "tasks[0].createdMs: invalid value"},
        {R"({"id": "1", "title": "t", "createdMs": 1.5})", "tasks[0].createdMs: invalid type"},
        {R"({"id": "1", "title": "t", "createdMs": 1e3})", "tasks[0].createdMs: invalid type"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "notes": null})", "tasks[0].notes: invalid type: null"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "tags": null})", "tasks[0].tags: invalid type: null"},
        {R"({"id": "1", "id": "2", "title": "t", "createdMs": 5})", "tasks[0]: duplicate field `id`"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "blocked": {"by": "b", "atMs": 1}})",
         "tasks[0].blocked: missing field `reason`"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "blocked": ["b", "r"]})",
         "tasks[0].blocked: invalid length 2, expected struct Blocked with 3 elements"},
        {R"({"id": "1", "title": "t", "createdMs": 5, "review": ["b", "s"]})",
         "tasks[0].review: invalid length 2, expected struct Review with 4 elements"},
    };
    for (const auto& c : cases) {
        auto task = one_task(c.task);
        ASSERT_FALSE(task) << c.task;
        EXPECT_TRUE(task.error().message().starts_with(c.error)) << c.task << "\n  gave: " << task.error().message();
        EXPECT_NE(task.error().message().find(" at line 1 column "), std::string::npos) << task.error().message();
    }
}

TEST(TaskRecord, AFileGivesDeletionTimesAndItsDefaults) {
    auto empty = parse_task_file("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->agents);
    EXPECT_EQ(empty->next_id, 0u);

    auto file = parse_task_file(R"({"agents": false, "nextId": 3, "deleted": {"2": 99},
        "tasks": [{"id": "1", "title": "a", "createdMs": 1}, {"id": "2", "title": "b", "createdMs": 2}]})");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file->agents);
    EXPECT_EQ(file->tasks[0].deleted_ms, std::nullopt);
    EXPECT_EQ(file->tasks[1].deleted_ms, 99u);
}

TEST(TaskRecord, WritesMembersInOrderLeavingOutWhatIsNone) {
    Task task;
    task.id = "1";
    task.title = "t";
    task.created_ms = 5;
    task.updated_ms = 5;
    EXPECT_EQ(encode_task(task).dump(),
              R"({"id":"1","title":"t","notes":"","done":false,"order":0,"createdMs":5,"status":"todo",)"
              R"("priority":"normal","tags":[],"addedBy":"you","updatedMs":5})");
    task.review = Review{"bot", "s", 6, std::nullopt};
    task.after = {"2"};
    task.deleted_ms = 7;  // never part of the task's JSON
    EXPECT_EQ(encode_task(task).dump(),
              R"({"id":"1","title":"t","notes":"","done":false,"order":0,"createdMs":5,"after":["2"],)"
              R"("status":"todo","priority":"normal","tags":[],"review":{"by":"bot","summary":"s","atMs":6},)"
              R"("addedBy":"you","updatedMs":5})");
}

} // namespace
} // namespace wyvel::store
