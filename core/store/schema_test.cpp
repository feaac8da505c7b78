/*
 * Runs the migrations on a real database file and checks what they leave behind. Most tests stop
 * at an older version, insert rows or alter a table as that version allows, and then migrate on,
 * so they see how existing data is carried over. Others check the full list of objects, the
 * constraints, and that a failure halfway leaves the file as it was. The fixture's single
 * connection is shared by the helpers of each test.
 */
#include "core/store/schema.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/base/time.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

using namespace store::testing;

class Schema : public TempFolderTest {
protected:
    void SetUp() override {
        conn = raw_open(dir / "wyvel.db");
        exec(conn, "PRAGMA foreign_keys = ON;");
    }
    // Passes no follow-up step, so entry 12 runs its SQL alone. A failed assertion here leaves
    // only this helper: the test is marked as failed but carries on.
    void migrate_to(int version) {
        auto s = migrate(conn, {}, version);
        ASSERT_TRUE(s) << (s ? "" : s.error().text());
    }
    // Names of one type of schema object. The filter hides SQLite's own entries, such as the
    // automatic indexes behind primary keys, which would otherwise show up in the exact comparison
    // of indexes.
    std::set<std::string> objects(const std::string& type) {
        std::set<std::string> names;
        auto stmt = conn.prepare("SELECT name FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_all(type));
        while (stmt->step().value_or(false)) names.insert(stmt->get<std::string>(0).value_or(""));
        return names;
    }
    // The SQLite error a statement fails with, or "ok".
    std::string outcome(const std::string& sql) {
        auto s = conn.execute_batch(sql);
        return s ? "ok" : s.error().text();
    }

    Connection conn;
};

TEST_F(Schema, ANewFileGetsEveryTableAndIndexAtTheCurrentVersion) {
    migrate_to(schema_version);
    // Written as a number on purpose of the check: a new migration has to be entered here as well
    // as in schema_version.
    EXPECT_EQ(value_of<std::int64_t>(conn, "PRAGMA user_version"), 13);
    const std::set<std::string> tables = {
        "deliveries", "task_lists", "tasks", "terminals", "traffic_minutes", "scratchpads", "scratchpad_runs",
        "call_folders", "calls", "call_environments", "call_examples", "chats", "chat_messages", "meetings",
        "meeting_segments", "meeting_summaries", "notes", "change_comments", "note_tags", "note_links", "note_images",
        "note_image_refs", "task_events",
    };
    auto have = objects("table");
    // Checks for presence rather than equality, because the full-text table brings internal tables
    // of its own that are also listed as tables.
    for (const auto& t : tables) EXPECT_TRUE(have.contains(t)) << t;
    EXPECT_TRUE(have.contains("notes_fts"));
    EXPECT_EQ(objects("index"),
              (std::set<std::string>{"deliveries_by_webhook", "deliveries_held", "deliveries_by_blob",
                                     "terminals_by_site", "scratchpads_by_site", "call_folders_by_site",
                                     "calls_by_site", "call_environments_by_site", "chats_by_updated",
                                     "meetings_by_start", "notes_by_updated", "chats_site", "change_comments_site",
                                     "change_comments_resolved", "notes_title_key", "notes_by_created",
                                     "note_tags_tag", "note_links_target", "note_images_unused",
                                     "note_image_refs_image", "task_events_by_task", "tasks_live_claims",
                                     "task_events_at"}));
    EXPECT_EQ(objects("trigger"), (std::set<std::string>{"notes_fts_insert", "notes_fts_update", "notes_fts_delete"}));
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT count(*) FROM notes_fts"), 0);
    // The task table's columns, in the order the row writer binds them.
    std::vector<std::string> columns;
    // cid is a column's position in the table. ALTER TABLE adds columns at the end, so after_ids
    // from entry 9 follows created_ms, and the columns of entry 13 come after it.
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info('tasks') ORDER BY cid");
    ASSERT_TRUE(stmt);
    while (stmt->step().value_or(false)) columns.push_back(stmt->get<std::string>(0).value_or(""));
    EXPECT_EQ(fmt::format("{}", fmt::join(columns, ", ")),
              "site, id, title, notes, done, position, claimed_by, claimed_until_ms, done_by, done_at_ms, created_ms, "
              "after_ids, status, priority, tags, blocked_by, blocked_reason, blocked_ms, added_by, review_by, "
              "review_summary, review_ms, review_workspace, archived_ms, deleted_ms, updated_ms");
}

TEST_F(Schema, TheBoardMigrationGivesOldTasksTheirStatusAndChangeTime) {
    migrate_to(12);
    // An hour ahead, so the claim is still live when the migration compares it with the current
    // time, which it takes in whole seconds.
    const std::int64_t later = now_ms() + 3'600'000;
    exec(conn, fmt::format(
                   "INSERT INTO task_lists (site) VALUES ('shop');"
                   "INSERT INTO tasks (site, id, title, done, done_at_ms, created_ms) VALUES ('shop', '1', 'a', 1, 50, 5);"
                   "INSERT INTO tasks (site, id, title, claimed_by, claimed_until_ms, created_ms) VALUES ('shop', '2', 'b', 'bot', {}, 6);"
                   "INSERT INTO tasks (site, id, title, claimed_by, claimed_until_ms, created_ms) VALUES ('shop', '3', 'c', 'bot', 1000, 7);"
                   "INSERT INTO tasks (site, id, title, created_ms) VALUES ('shop', '4', 'd', 8);",
                   later));
    migrate_to(13);
    auto stmt = conn.prepare("SELECT id, status, updated_ms FROM tasks ORDER BY id");
    ASSERT_TRUE(stmt);
    std::vector<std::string> rows;
    while (stmt->step().value_or(false))
        rows.push_back(fmt::format("{} {} {}", stmt->get<std::string>(0).value_or(""), stmt->get<std::string>(1).value_or(""),
                                   stmt->get<std::int64_t>(2).value_or(-1)));
    EXPECT_EQ(rows, (std::vector<std::string>{"1 done 50", "2 doing 6", "3 todo 7", "4 todo 8"}));
}

TEST_F(Schema, NotesSavedBeforeFullTextSearchAreFoundByIt) {
    // At 11 there is no full-text table and no trigger yet, so these notes can only get into the
    // index through the copy that entry 12 makes.
    migrate_to(11);
    exec(conn,
         "INSERT INTO notes (id, title, body, created_ms, updated_ms) VALUES ('n1', 'Deploy checklist', 'steps', 1, 1);"
         "INSERT INTO notes (id, title, body, created_ms, updated_ms) VALUES ('n2', 'Other', 'nothing', 1, 1);");
    migrate_to(13);
    EXPECT_EQ(value_of<std::string>(conn, "SELECT note FROM notes_fts WHERE notes_fts MATCH 'checklist'"), "n1");
    // The triggers keep it in step from now on.
    exec(conn, "UPDATE notes SET title = 'Release checklist' WHERE id = 'n2'; DELETE FROM notes WHERE id = 'n1';");
    // group_concat joins all the matches into one text, so an entry left over from the deleted n1
    // would show up beside n2.
    EXPECT_EQ(value_of<std::string>(conn, "SELECT group_concat(note) FROM notes_fts WHERE notes_fts MATCH 'checklist'"),
              "n2");
}

TEST_F(Schema, ConstraintsAreEnforced) {
    migrate_to(schema_version);
    // Valid rows come first because the UPDATE cases below need a row to break a rule on; on an
    // empty table they would succeed.
    exec(conn,
         "INSERT INTO task_lists (site) VALUES ('shop');"
         "INSERT INTO tasks (site, id, title, created_ms) VALUES ('shop', '1', 'a', 1);"
         "INSERT INTO task_events (site, task_id, at_ms, by, kind) VALUES ('shop', '1', 2, 'you', 'note');"
         "INSERT INTO change_comments (id, site, file, line, line_text, body, by, created_ms) "
         "VALUES ('c1', 'shop', 'a.php', 1, 'x', 'b', 'you', 1);");
    struct Case {
        const char* sql;
        const char* error;
    };
    // The last two cases rest on STRICT tables: 'soon' and 1.5 can't be turned into integers
    // without loss, so they are refused. The meeting case has a first statement that succeeds and
    // a second that fails.
    const Case refused[] = {
        {"INSERT INTO tasks (site, id, title, created_ms) VALUES ('nowhere', '1', 'a', 1)", "FOREIGN KEY constraint failed"},
        {"UPDATE change_comments SET by = 'agent'", "CHECK constraint failed: by IN ('you', 'model')"},
        {"INSERT INTO meetings (id, title, started_ms) VALUES ('m', 't', 1);"
         "INSERT INTO meeting_segments (meeting, seq, speaker, start_ms, end_ms, text) VALUES ('m', 1, 'me', 0, 1, 'x')",
         "CHECK constraint failed: speaker IN ('you', 'them')"},
        {"INSERT INTO note_images (name, mime, bytes, created_ms) VALUES ('a', 'image/bmp', 1, 1)",
         "CHECK constraint failed: mime IN ('image/png', 'image/jpeg', 'image/gif', 'image/webp')"},
        {"UPDATE tasks SET status = 'blocked'", "CHECK constraint failed: status IN ('todo', 'doing', 'review', 'done')"},
        {"UPDATE tasks SET created_ms = 'soon'", "cannot store TEXT value in INTEGER column tasks.created_ms"},
        {"INSERT INTO traffic_minutes (site, minute_ms, count, errors) VALUES ('s', 1.5, 1, 0)",
         "cannot store REAL value in INTEGER column traffic_minutes.minute_ms"},
    };
    for (const auto& c : refused) {
        // The savepoint lets the cases run independently: what a case did before failing, such as
        // adding meeting 'm', is undone. ROLLBACK TO leaves the savepoint itself open, hence the
        // RELEASE after it.
        EXPECT_EQ(outcome(std::string("SAVEPOINT s;") + c.sql), c.error) << c.sql;
        (void)outcome("ROLLBACK TO s; RELEASE s;");
    }

    // A list renamed takes its tasks and their activity with it; a task deleted takes its activity.
    exec(conn, "UPDATE task_lists SET site = 'store' WHERE site = 'shop';");
    EXPECT_EQ(value_of<std::string>(conn, "SELECT site FROM tasks"), "store");
    // The new name travels through two foreign keys, from task_lists to tasks and from there to
    // task_events.
    EXPECT_EQ(value_of<std::string>(conn, "SELECT site FROM task_events"), "store");
    exec(conn, "DELETE FROM tasks;");
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT count(*) FROM task_events"), 0);
}

TEST_F(Schema, AFailedMigrationLeavesTheFileAtItsOldVersion) {
    // Starting at 7 puts a successful entry, 8, before the failing one, so the test can tell
    // whether earlier entries are undone too.
    migrate_to(7);
    // Entry 9 adds this column; finding it there already makes the entry fail.
    exec(conn, "ALTER TABLE tasks ADD COLUMN after_ids TEXT;");
    auto s = migrate(conn, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, StoreError::Kind::migration);
    EXPECT_TRUE(s.error().text().starts_with("couldn't update the database: step 9: duplicate column name: after_ids"))
        << s.error().text();
    EXPECT_EQ(value_of<std::int64_t>(conn, "PRAGMA user_version"), 7);
    EXPECT_FALSE(objects("table").contains("notes"));  // entry 8 went with it
    // The transaction's destructor rolled back, so the connection can begin a new one.
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Schema, AFailingStepFailsItsMigration) {
    MigrationSteps steps;
    // Fails after the texts of entries 1 to 12 have all run, which leaves a lot to undo.
    steps.after_note_index = [](Connection&) -> StoreStatus {
        return store_fail(StoreError::data("bad note"));
    };
    auto s = migrate(conn, steps);
    ASSERT_FALSE(s);
    // Two messages are nested here: the step's data error becomes the detail of the migration
    // error, after the entry's number.
    EXPECT_EQ(s.error().text(),
              "couldn't update the database: step 12: a saved record couldn't be read: bad note");
    EXPECT_EQ(value_of<std::int64_t>(conn, "PRAGMA user_version"), 0);
    // From a new file, a full rollback leaves no table at all, not even those of entry 1.
    EXPECT_TRUE(objects("table").empty());
}

} // namespace
} // namespace wyvel::store
