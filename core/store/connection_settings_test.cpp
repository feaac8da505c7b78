#include "core/store/connection_settings.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/store_handle.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::write_file;

using namespace store::testing;

using ConnectionSettings = TempFolderTest;

TEST_F(ConnectionSettings, ANewFileOpensPrivateInWalModeWithTheStoreSettings) {
    auto path = dir / "new.db";
    auto conn = apply_pragmas(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(value_of<std::string>(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(read_application_id(*conn).value_or(0), 1366784374);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA synchronous"), 1);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA cache_size"), -16000);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA journal_size_limit"), 67108864);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA analysis_limit"), 400);
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(ConnectionSettings, AnExistingFileKeepsItsAutoVacuumMode) {
    auto path = dir / "old.db";
    {
        auto raw = raw_open(path);
        exec(raw, "PRAGMA application_id = 1366784374; CREATE TABLE t (n INTEGER);");
    }
    auto conn = apply_pragmas(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(value_of<std::int64_t>(*conn, "PRAGMA auto_vacuum"), 0);
    EXPECT_EQ(value_of<std::string>(*conn, "PRAGMA journal_mode"), "wal");
}

TEST_F(ConnectionSettings, TellsDamagedAndForeignFilesApart) {
    auto foreign = dir / "foreign.db";
    {
        auto raw = raw_open(foreign);
        exec(raw, "CREATE TABLE other (n INTEGER); INSERT INTO other VALUES (1);");
    }
    auto refused = apply_pragmas(foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreError::Kind::foreign);
    EXPECT_EQ(refused.error().text(), foreign.string() + " isn't Quenlo's database. Move it aside to start fresh.");

    auto noise = dir / "noise.db";
    write_file(noise, std::string(8192, '\x7f'));
    auto not_db = apply_pragmas(noise);
    ASSERT_FALSE(not_db);
    EXPECT_EQ(not_db.error().kind, StoreError::Kind::corrupt);
    EXPECT_EQ(not_db.error().text(), "the database is damaged: file is not a database");

    auto damaged = dir / "damaged.db";
    {
        auto conn = apply_pragmas(damaged);
        ASSERT_TRUE(conn);
        exec(*conn, "CREATE TABLE t (s TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                    "WHERE i < 2000) INSERT INTO t SELECT printf('%0200d', i) FROM n;");
        ASSERT_TRUE(checkpoint_truncate(*conn));
    }
    damage_pages(damaged);
    auto broken = apply_pragmas(damaged);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, StoreError::Kind::corrupt);
}

TEST_F(ConnectionSettings, PragmaReadsRefuseWhatTheyCannotRead) {
    auto conn = apply_pragmas(dir / "p.db");
    ASSERT_TRUE(conn);
    EXPECT_EQ(read_pragma_value<std::string>(*conn, "PRAGMA quick_check").value_or(""), "ok");
    struct Case {
        std::string_view sql;
        sqlite::SqliteError::Fault fault;
    };
    const Case cases[] = {
        {"SELECT ?1", sqlite::SqliteError::Fault::parameter_count},
        {"SELECT 1 WHERE 0", sqlite::SqliteError::Fault::no_rows},
        {"PRAGMA journal_mode", sqlite::SqliteError::Fault::column_type},  // text, read as a number
        {"PRAGMA no_such_thing_gives_no_row", sqlite::SqliteError::Fault::no_rows},
    };
    for (const auto& c : cases) {
        auto r = read_pragma_value<std::int64_t>(*conn, c.sql);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().kind, StoreError::Kind::sqlite) << c.sql;
        EXPECT_EQ(r.error().sqlite.fault, c.fault) << c.sql;
    }
    EXPECT_FALSE(read_pragma_value<std::int32_t>(*conn, "SELECT 4294967296"));
}

} // namespace
} // namespace wyvel::store
