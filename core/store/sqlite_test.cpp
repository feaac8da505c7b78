#include "core/store/sqlite.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store::sqlite {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using namespace store::testing;

class SqliteWrapper : public TempFolderTest {
protected:
    void SetUp() override {
        conn = raw_open(dir / "t.db");
        exec(conn, "CREATE TABLE v (i INTEGER, r REAL, t TEXT) STRICT;");
    }
    Connection conn;
};

TEST_F(SqliteWrapper, BindsAndReadsByTheStoreRules) {
    ASSERT_TRUE(conn.execute("INSERT INTO v (i) VALUES (?1)", std::uint64_t{UINT64_MAX}));
    EXPECT_EQ(conn.query_value<std::int64_t>("SELECT i FROM v"), int64_max);

    exec(conn, "DELETE FROM v; INSERT INTO v VALUES (-5, 2, 'x');");
    EXPECT_EQ(conn.query_value<std::uint64_t>("SELECT i FROM v"), 0u);
    EXPECT_EQ(conn.query_value<double>("SELECT i FROM v"), -5.0);
    EXPECT_EQ(conn.query_value<std::string>("SELECT t FROM v"), "x");

    ASSERT_TRUE(conn.execute("UPDATE v SET t = ?1, r = ?2", std::optional<std::string>{}, true));
    EXPECT_EQ(conn.query_value<std::optional<std::string>>("SELECT t FROM v").value(), std::nullopt);
    EXPECT_EQ(conn.query_value<std::optional<double>>("SELECT r FROM v").value(), std::optional<double>(1.0));
}

TEST_F(SqliteWrapper, RefusesValuesOfAnotherTypeOrRange) {
    exec(conn, "INSERT INTO v VALUES (70000, 1.5, 'x');");
    auto text_as_int = conn.query_value<std::int64_t>("SELECT t FROM v");
    ASSERT_FALSE(text_as_int);
    EXPECT_EQ(text_as_int.error().fault, SqliteError::Fault::column_type);
    EXPECT_EQ(text_as_int.error().text(), "column 0 (t) holds text, wanted an integer");

    auto too_big = conn.query_value<std::uint16_t>("SELECT i FROM v");
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().fault, SqliteError::Fault::column_type);

    EXPECT_FALSE(conn.query_value<std::string>("SELECT i FROM v"));
    EXPECT_FALSE(conn.query_value<std::int64_t>("SELECT r FROM v"));

    auto none = conn.query_value<std::int64_t>("SELECT i FROM v WHERE i = 0");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fault, SqliteError::Fault::no_rows);

    auto params = conn.execute("INSERT INTO v (i) VALUES (?1)", 1, 2);
    ASSERT_FALSE(params);
    EXPECT_EQ(params.error().fault, SqliteError::Fault::parameter_count);

    auto bad_sql = conn.execute("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(bad_sql);
    EXPECT_EQ(bad_sql.error().code, SQLITE_ERROR);
    EXPECT_EQ(bad_sql.error().text(), "no such table: nowhere");

    auto strict = conn.execute("INSERT INTO v (i) VALUES (?1)", "text");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().code, SQLITE_CONSTRAINT);
}

TEST_F(SqliteWrapper, CachedStatementsCanBeUsedNested) {
    exec(conn, "INSERT INTO v (i) VALUES (1), (2);");
    constexpr std::string_view sql = "SELECT i FROM v ORDER BY i";
    auto outer = conn.cached(sql);
    ASSERT_TRUE(outer);
    ASSERT_EQ((*outer)->step(), true);
    {
        auto inner = conn.cached(sql);
        ASSERT_TRUE(inner);
        ASSERT_EQ((*inner)->step(), true);
        EXPECT_EQ((*inner)->get<std::int64_t>(0), 1);
    }
    ASSERT_EQ((*outer)->step(), true);
    EXPECT_EQ((*outer)->get<std::int64_t>(0), 2);
}

class SqliteTransaction : public SqliteWrapper {
protected:
    void SetUp() override {
        SqliteWrapper::SetUp();
        exec(conn,
             "PRAGMA foreign_keys = ON;"
             "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
             "CREATE TABLE child (p INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);");
        file = dir / "body.bin";
        write_file(file, "body");
    }
    fs::path file;
};

TEST_F(SqliteTransaction, RemovesItsFilesOnlyOnceCommitted) {
    {
        auto tx = Transaction::begin(conn);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn.execute("INSERT INTO v (i) VALUES (1)"));
        tx->remove_after_commit(file);
        EXPECT_TRUE(fs::exists(file));
    }  // dropped: rolled back
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT count(*) FROM v"), 0);
    EXPECT_TRUE(fs::exists(file));

    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO v (i) VALUES (1)"));
    tx->remove_after_commit(file);
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT count(*) FROM v"), 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SqliteTransaction, ASavepointUndoesOnlyItsOwnWritesAndTheRestCommitTogether) {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    for (int i = 1; i <= 3; ++i) {
        auto point = Savepoint::begin(conn);
        ASSERT_TRUE(point);
        ASSERT_TRUE(conn.execute("INSERT INTO v (i) VALUES (?1)", i));
        if (i != 2) {
            ASSERT_TRUE(point->release());
        }
    }  // the second dropped: undone
    EXPECT_TRUE(conn.in_transaction());
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(value_of<std::string>(conn, "SELECT group_concat(i) FROM v ORDER BY i"), "1,3");
}

TEST_F(SqliteTransaction, AFailedCommitRollsBackAndKeepsTheFiles) {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.execute("INSERT INTO v (i) VALUES (1)"));
    ASSERT_TRUE(conn.execute("INSERT INTO child (p) VALUES (42)"));  // checked at COMMIT
    tx->remove_after_commit(file);
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(value_of<std::int64_t>(conn, "SELECT count(*) FROM v"), 0);
    EXPECT_TRUE(fs::exists(file));
}

} // namespace
} // namespace wyvel::store::sqlite
