#include "core/store/records/task_rows.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using namespace store::testing;

class TaskRows : public TempFolderTest {
protected:
    void SetUp() override {
        conn = testing::migrated_open(dir / "wyvel.db");
        ASSERT_TRUE(conn);
    }
    StoreResult<ImportOutcome> import() {
        auto tx = sqlite::Transaction::begin(conn);
        EXPECT_TRUE(tx);
        auto outcome = import_legacy_files(conn, dir / "tasks", dir / "terminals");
        if (outcome) {
            EXPECT_TRUE(tx->commit());
        }
        return outcome;
    }
    // "id:position:created" for each task of a list, in id order.
    std::vector<std::string> tasks_of(const std::string& site) {
        std::vector<std::string> out;
        auto stmt = conn.prepare("SELECT id, position, created_ms FROM tasks WHERE site = ?1 ORDER BY id");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all(site));
        while (stmt->step().value_or(false))
            out.push_back(fmt::format("{}:{}:{}", stmt->get<std::string>(0).value_or(""),
                                      stmt->get<std::int64_t>(1).value_or(-1), stmt->get<std::int64_t>(2).value_or(-1)));
        return out;
    }
    std::int64_t next_id(const std::string& site) {
        return value_of<std::int64_t>(conn, "SELECT next_id FROM task_lists WHERE site = '" + site + "'");
    }

    Connection conn;
};

TEST_F(TaskRows, ImportsEachListOnceAndMakesRoomForTakenIds) {
    write_file(dir / "tasks" / "shop.json", R"({"nextId": 2, "deleted": {"9": 1}, "tasks": [
        {"id": "3", "title": "a", "createdMs": 30, "order": 0, "after": ["x9", "9"]},
        {"id": "x9", "title": "b", "createdMs": 40, "order": 1},
        {"id": "9", "title": "gone", "createdMs": 50}]})");
    write_file(dir / "tasks" / "@general.json", R"({"tasks": [{"id": "1", "title": "g", "createdMs": 1}]})");
    write_file(dir / "tasks" / "bad name!.json", R"({"tasks": []})");

    auto first = import();
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->tasks, 3u);
    EXPECT_EQ(first->tasks_files, (std::vector<fs::path>{dir / "tasks" / "@general.json", dir / "tasks" / "shop.json"}));
    EXPECT_TRUE(first->problems.empty());
    EXPECT_EQ(tasks_of("shop"), (std::vector<std::string>{"3:0:30", "x9:1:40"}));
    EXPECT_EQ(next_id("shop"), 10);  // one past the deleted "9": its id stays taken
    EXPECT_EQ(tasks_of("@general"), std::vector<std::string>{"1:0:1"});
    // Waits keep their ids, less those of tasks that weren't taken in.
    EXPECT_EQ(value_of<std::string>(conn, "SELECT after_ids FROM tasks WHERE id = '3'"), "x9");

    // The same files again (their move aside failed, say): nothing new.
    auto again = import();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->tasks, 0u);

    // Another task under a taken id lands under the list's next number, at its end; the file's
    // waits could then name the wrong task, so they go.
    write_file(dir / "tasks" / "shop.json", R"({"tasks": [{"id": "3", "title": "other", "createdMs": 99},
        {"id": "12", "title": "waits", "createdMs": 100, "order": 5, "after": ["3"]}]})");
    auto clash = import();
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->tasks, 2u);
    EXPECT_EQ(tasks_of("shop"), (std::vector<std::string>{"12:5:100", "13:2:99", "3:0:30", "x9:1:40"}));
    EXPECT_EQ(value_of<std::string>(conn, "SELECT after_ids FROM tasks WHERE id = '12'"), "");
    EXPECT_EQ(next_id("shop"), 14);
}

TEST_F(TaskRows, TheNextNumberComesFromNumericIdsAndTheFile) {
    struct Case {
        const char* file;
        std::int64_t next;
    };
    const Case cases[] = {
        {R"({"nextId": 2, "tasks": [{"id": "3", "title": "a", "createdMs": 1}, {"id": "x9", "title": "b", "createdMs": 1}]})", 4},
        {R"({"nextId": 0, "tasks": [{"id": "x", "title": "a", "createdMs": 1}]})", 1},
        {R"({"nextId": 7, "tasks": [{"id": "+2", "title": "a", "createdMs": 1}]})", 7},
        {R"({"tasks": [{"id": "+12", "title": "a", "createdMs": 1}]})", 13},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string site = fmt::format("site{}", n++);
        write_file(dir / "tasks" / (site + ".json"), c.file);
        ASSERT_TRUE(import());
        EXPECT_EQ(next_id(site), c.next) << c.file;
        fs::remove(dir / "tasks" / (site + ".json"));
    }
}

TEST_F(TaskRows, UnreadableFilesAreReportedAndTerminalsKeepTheirRows) {
    write_file(dir / "tasks" / "broken.json", R"({"tasks": [{"id": "1"}]})");
    write_file(dir / "terminals" / "terminals.json",
        R"([{"id": "t-1", "site": "shop", "title": "sh", "cwd": "/srv", "running": true, "attention": false,
             "startedMs": 18446744073709551615, "cols": 80, "rows": 24},
            {"id": "t-2", "site": "shop", "title": "new", "cwd": "/srv", "running": false, "attention": true,
             "exitCode": 1, "startedMs": 6, "cols": 100, "rows": 30}])");
    exec(conn, "INSERT INTO terminals (id, site, title, cwd, cols, rows, started_ms) VALUES ('t-1', 'shop', 'kept', '/', 1, 1, 1);");
    auto outcome = import();
    ASSERT_TRUE(outcome) << outcome.error().text();
    ASSERT_EQ(outcome->problems.size(), 1u);
    EXPECT_EQ(outcome->problems[0].file, dir / "tasks" / "broken.json");
    EXPECT_TRUE(outcome->problems[0].why.starts_with("tasks[0]: missing field `title`")) << outcome->problems[0].why;
    EXPECT_TRUE(outcome->tasks_files.empty());
    EXPECT_EQ(outcome->terminals, 1u);
    EXPECT_EQ(outcome->terminals_file, dir / "terminals" / "terminals.json");
    EXPECT_EQ(value_of<std::string>(conn, "SELECT title FROM terminals WHERE id = 't-1'"), "kept");
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT exit_code FROM terminals WHERE id = 't-2'"), 1);
}

TEST_F(TaskRows, RowsCarryEveryColumn) {
    exec(conn, "INSERT INTO task_lists (site) VALUES ('shop');");
    Task task;
    task.id = "1";
    task.title = "Ship";
    task.status = TaskStatus::done;
    task.priority = TaskPriority::high;
    task.tags = {"a", "b"};
    task.after = {"2", "3"};
    task.blocked = Blocked{"bot", "why", 4};
    task.review = Review{"bot", "s", 5, "ws"};
    task.created_ms = UINT64_MAX;
    task.deleted_ms = 6;
    ASSERT_TRUE(upsert_task_row(conn, "shop", task, false));
    EXPECT_EQ(value_of<std::string>(conn,
                                    "SELECT done || '|' || status || '|' || priority || '|' || tags || '|' || "
                                    "after_ids || '|' || blocked_by || '|' || blocked_reason || '|' || blocked_ms || "
                                    "'|' || review_by || '|' || review_summary || '|' || review_ms || '|' || "
                                    "review_workspace || '|' || created_ms || '|' || deleted_ms FROM tasks"),
              "1|done|high|a,b|2,3|bot|why|4|bot|s|5|ws|9223372036854775807|6");

    // Without upsert an existing row refuses and stays; with it, every column follows.
    task.title = "Renamed";
    task.status = TaskStatus::todo;
    task.blocked.reset();
    auto plain = upsert_task_row(conn, "shop", task, false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().sqlite.code, SQLITE_CONSTRAINT);
    EXPECT_EQ(value_of<std::string>(conn, "SELECT title FROM tasks"), "Ship");
    ASSERT_TRUE(upsert_task_row(conn, "shop", task, true));
    EXPECT_EQ(value_of<std::string>(conn, "SELECT title || '|' || done || '|' || status || '|' || (blocked_by IS NULL) FROM tasks"),
              "Renamed|0|todo|1");
}

} // namespace
} // namespace wyvel::store
