#include "core/store/open_store.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/monitor_opening.hpp"
#include "core/store/recovery.hpp"
#include "core/store/schema.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using namespace store::testing;

class OpenStore : public TempFolderTest {
protected:
    fs::path db() const { return dir / "db" / "wyvel.db"; }

    // A store file at `version` made the way an older release made it.
    void make_store_at(int version) {
        fs::create_directories(dir / "db");
        auto conn = apply_pragmas(db());
        ASSERT_TRUE(conn) << conn.error().text();
        ASSERT_TRUE(migrate(*conn, {}, version));
    }
    template <class T>
    T ask(const StoreHandle& h, std::string sql) {
        auto v = store_call_blocking(h, [sql](Connection& c) { return from_sql(c.query_value<T>(sql)); });
        EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().text());
        return v ? *v : T{};
    }
    std::set<std::string> names_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(OpenStore, ANewDataFolderGetsACompleteStore) {
    auto opened = open_store(dir);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->notices.empty());
    EXPECT_EQ(ask<std::string>(opened->handle, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "PRAGMA application_id"), application_id);
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "PRAGMA user_version"), schema_version);
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "SELECT count(*) FROM sqlite_schema WHERE name = 'task_events'"), 1);
    EXPECT_EQ(opened->handle.dir(), dir / "db");
    for (const char* folder : {"db", "db/blobs", "db/note-images"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    EXPECT_EQ(names_in(dir / "db"), (std::set<std::string>{"blobs", "note-images", "wyvel.db", "wyvel.db-shm", "wyvel.db-wal"}));
}

TEST_F(OpenStore, AnOlderFileIsCopiedThenMigrated) {
    make_store_at(7);
    auto opened = open_store(dir);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "PRAGMA user_version"), schema_version);
    auto copy = raw_open(dir / "db" / "wyvel.db.bak-v7");
    EXPECT_EQ(value_of<std::int64_t>(copy, "PRAGMA user_version"), 7);
    close_store(opened->handle);

    // At the current version nothing is copied or migrated.
    fs::remove(dir / "db" / "wyvel.db.bak-v7");
    auto again = open_store(dir);
    ASSERT_TRUE(again);
    EXPECT_FALSE(fs::exists(dir / "db" / "wyvel.db.bak-v13"));
    EXPECT_FALSE(fs::exists(dir / "db" / "wyvel.db.bak-v7"));
}

TEST_F(OpenStore, FilesItCannotUseGiveTheirNotice) {
    std::vector<StartupNotice> notices;
    const std::string until =
        " Until then, webhook deliveries are kept in memory until Quenlo restarts, tasks and terminals use their files, "
        "and the Monitor keeps only what it sees while Quenlo runs.";

    make_store_at(13);
    {
        auto raw = raw_open(db());
        exec(raw, "PRAGMA user_version = 14;");
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store_unavailable_notice(dir, notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, "store:open");
    EXPECT_EQ(notices[0].text, "This data was written by a newer Quenlo. Update Quenlo, or move wyvel.db aside to start fresh." + until);
    EXPECT_FALSE(fs::exists(dir / "db" / "wyvel.db.bak-v14"));

    fs::remove_all(dir / "db");
    fs::create_directories(dir / "db");
    {
        auto raw = raw_open(db());
        exec(raw, "CREATE TABLE other (n INTEGER);");
    }
    notices.clear();
    EXPECT_FALSE(store_unavailable_notice(dir, notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, db().string() + " isn't Quenlo's database. Move it aside to start fresh." + until);

    fs::remove_all(dir / "db");
    write_file(dir / "db", "a file where the folder should be");
    notices.clear();
    EXPECT_FALSE(store_unavailable_notice(dir, notices));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].text.starts_with("Quenlo couldn't open its database (" + (dir / "db").string() + ": "))
        << notices[0].text;
    EXPECT_TRUE(notices[0].text.ends_with(until.substr(1) + " Check there's free disk space and that you can write to " +
                                          (dir / "db").string() + ", then restart Quenlo."))
        << notices[0].text;
}

TEST_F(OpenStore, ADamagedStoreIsRecoveredAndSaysSoFirst) {
    make_store_at(13);
    {
        auto conn = apply_pragmas(db());
        ASSERT_TRUE(conn);
        exec(*conn, "INSERT INTO task_lists (site) VALUES ('copied');");
        ASSERT_TRUE(save_daily_copy(*conn, dir / "db" / daily_copy_name));
        exec(*conn, "CREATE TABLE filler (s TEXT) STRICT; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM n WHERE i < 2000) INSERT INTO filler SELECT printf('%0200d', i) FROM n;");
        ASSERT_TRUE(checkpoint_truncate(*conn));
    }
    damage_pages(db());
    write_file(dir / "tasks" / "broken.json", "{");

    std::vector<StartupNotice> notices;
    ::testing::internal::CaptureStdout();
    auto handle = store_unavailable_notice(dir, notices);
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(handle);
    EXPECT_EQ(ask<std::string>(*handle, "SELECT site FROM task_lists"), "copied");
    EXPECT_EQ(ask<std::string>(*handle, "PRAGMA quick_check"), "ok");
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].key, "store:open:0");
    EXPECT_TRUE(notices[0].text.starts_with("Quenlo's database was damaged, so it was moved to " + (dir / "db").string() +
                                            "/wyvel.db.corrupt-"))
        << notices[0].text;
    EXPECT_TRUE(notices[0].text.ends_with("its daily copy restored. Webhook deliveries and tasks from after that copy "
                                          "are only in the moved file."));
    EXPECT_EQ(notices[1].key, "store:open:1");
    EXPECT_EQ(notices[1].text, (dir / "tasks" / "broken.json").string() +
                                   " couldn't be read, so its tasks weren't moved into Quenlo's database. It's kept "
                                   "where it is: fix it or remove it, then restart Quenlo.");
    EXPECT_NE(out.find(" WARN wyvel::store: couldn't import a file file=" + (dir / "tasks" / "broken.json").string()),
              std::string::npos)
        << out;
}

TEST_F(OpenStore, OldFilesAreImportedIntoANewStore) {
    write_file(dir / "tasks" / "shop.json", R"({"tasks": [
        {"id": "1", "title": "done", "createdMs": 1, "done": true, "doneAtMs": 9},
        {"id": "2", "title": "open", "createdMs": 2},
        {"id": "3", "title": "board", "createdMs": 3, "status": "review", "priority": "high", "tags": ["ui"],
         "review": {"by": "Ada", "summary": "ready", "atMs": 4}, "addedBy": "Ada", "updatedMs": 5}]})");
    write_file(dir / "tasks" / "notes.txt", "not a list");
    write_file(dir / "terminals" / "terminals.json",
        R"([{"id": "t-1", "site": "shop", "title": "sh", "cwd": "/srv", "running": false, "attention": false,
             "startedMs": 5, "cols": 80, "rows": 24}])");
    ::testing::internal::CaptureStdout();
    auto opened = open_store(dir);
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->notices.empty());
    // Old records come onto the board by their own rules; board records keep every member.
    EXPECT_EQ(ask<std::string>(opened->handle,
                               "SELECT group_concat(id || ':' || status || ':' || updated_ms, ' ') "
                               "FROM (SELECT * FROM tasks ORDER BY id)"),
              "1:done:9 2:todo:2 3:review:5");
    EXPECT_EQ(ask<std::string>(opened->handle,
                               "SELECT priority || tags || review_by || review_summary || added_by "
                               "FROM tasks WHERE id = '3'"),
              "highuiAdareadyAda");
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "SELECT count(*) FROM terminals"), 1);
    EXPECT_EQ(names_in(dir / "tasks"), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(names_in(dir / "tasks.imported"), std::set<std::string>{"shop.json"});
    EXPECT_EQ(mode_of(dir / "tasks.imported"), 0700u);
    EXPECT_EQ(names_in(dir / "terminals"), std::set<std::string>{"terminals.json.imported"});
    EXPECT_NE(out.find("INFO wyvel::store: imported task lists and terminals into Quenlo's database tasks=3 "
                       "terminals=1"),
              std::string::npos)
        << out;
}

TEST_F(OpenStore, OldFilesFoundLaterAreImportedInTheirOwnTransaction) {
    make_store_at(13);
    write_file(dir / "tasks" / "a.json", R"({"tasks": [{"id": "1", "title": "a", "createdMs": 1}]})");
    write_file(dir / "tasks" / "b.json", R"({"tasks": [{"id": "1", "title": "b", "createdMs": 1}]})");
    write_file(dir / "tasks.imported" / "a.json", "imported before");
    write_file(dir / "terminals" / "terminals.json", "not json");
    ::testing::internal::CaptureStdout();
    auto opened = open_store(dir);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(ask<std::int64_t>(opened->handle, "SELECT count(*) FROM tasks"), 2);
    EXPECT_FALSE(fs::exists(dir / "tasks"));  // emptied, so removed
    auto imported = names_in(dir / "tasks.imported");
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_TRUE(imported.contains("b.json"));
    EXPECT_EQ(read_file(dir / "tasks.imported" / "a.json"), "imported before");
    EXPECT_EQ(std::ranges::count_if(imported, [](const std::string& n) { return n.starts_with("a.json.again-"); }), 1);
    // The unreadable index stays where it is, with its notice.
    ASSERT_EQ(opened->notices.size(), 1u);
    EXPECT_TRUE(opened->notices[0].find("so its terminals weren't moved") != std::string::npos) << opened->notices[0];
    EXPECT_EQ(read_file(dir / "terminals" / "terminals.json"), "not json");
}

TEST_F(OpenStore, AFailedMigrationKeepsTheOldFilesAndVersion) {
    make_store_at(1);
    {
        auto raw = raw_open(db());
        // In the way of entry 2, so the migration fails and the import never runs.
        exec(raw, "CREATE TABLE terminals (x INTEGER);");
    }
    write_file(dir / "tasks" / "shop.json", R"({"tasks": [{"id": "1", "title": "a", "createdMs": 1}]})");
    auto opened = open_store(dir);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, StoreError::Kind::migration);
    EXPECT_TRUE(fs::exists(dir / "tasks" / "shop.json"));
    EXPECT_FALSE(fs::exists(dir / "tasks.imported"));
    auto raw = raw_open(db());
    EXPECT_EQ(value_of<std::int64_t>(raw, "PRAGMA user_version"), 1);
}

TEST_F(OpenStore, TheHooksOfOtherTablesRunInTheirPlaces) {
    make_store_at(11);
    std::vector<std::string> calls;
    StoreOpenOptions options;
    options.reindex_notes = [&](Connection& c) -> StoreStatus {
        calls.push_back(fmt::format("reindex at {}", c.in_transaction() ? "migration" : "no transaction"));
        return {};
    };
    options.before_start.push_back([&](Connection&) { calls.push_back("tidy"); });
    auto opened = open_store(dir, options);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(calls, (std::vector<std::string>{"reindex at migration", "tidy"}));
}

TEST(StoreNotices, OldFileNoticesNameWhatWasNotMoved) {
    ::testing::internal::CaptureStdout();
    auto notices = old_file_import_notices({{"/d/terminals/terminals.json", "bad"}, {"/d/tasks/terminals.json.x", "bad"}});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("so its terminals weren't moved"), std::string::npos);
    EXPECT_NE(notices[1].find("so its tasks weren't moved"), std::string::npos);
}

TEST(MonitorOpening, FilesTheOpenersNotesOrOneNoticeWhenItFails) {
    std::vector<StartupNotice> notices;
    auto opened = open_monitor_history([] { return StoreResult<MonitorOpened>(MonitorOpened{{}, {"moved aside", "started anew"}}); },
                                       "/d", false, notices);
    EXPECT_TRUE(opened);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].key, "monitor:open:0");
    EXPECT_EQ(notices[1].key, "monitor:open:1");
    EXPECT_EQ(notices[1].text, "started anew");

    auto failing = [] { return StoreResult<MonitorOpened>(store_fail(StoreError::corrupt("bad"))); };
    notices.clear();
    EXPECT_FALSE(open_monitor_history(failing, "/d", true, notices));
    EXPECT_TRUE(notices.empty());  // the main store's notice already tells the user
    EXPECT_FALSE(open_monitor_history(failing, "/d", false, notices));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, "monitor:open");
    EXPECT_EQ(notices[0].text,
              "Quenlo couldn't open the Monitor's history (the database is damaged: bad). Until then, the Monitor keeps "
              "only what it sees while Quenlo runs. Check there's free disk space and that you can write to /d/db, "
              "then restart Quenlo.");
}

} // namespace
} // namespace wyvel::store
