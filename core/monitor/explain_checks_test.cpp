#include "core/monitor/explain_checks.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

TEST(ExplainChecks, StatementsAreSortedByWhatExplainCanDoWithThem) {
    const struct {
        std::string sql;
        std::string verdict;  // "read", a write kind, "many" or "no"
        std::string kept;
    } cases[] = {
        {"select 1;;  ", "read", "select 1"},
        {"select 1; select 2", "many", ""},
        {"select ';'", "many", ""},
        {"-- note\nUPDATE users set a = 1", "update", "-- note\nUPDATE users set a = 1"},
        {"/* a */ /* b */ delete from t", "delete", "/* a */ /* b */ delete from t"},
        {"# mysql comment\nreplace into t values (1)", "replace", "# mysql comment\nreplace into t values (1)"},
        {"/* open", "no", ""},
        {"show tables", "no", ""},
        {"explain select 1", "no", ""},
        {"(select 1)", "no", ""},
        {"With x as (select 1) select * from x", "read", "With x as (select 1) select * from x"},
    };
    for (const auto& c : cases) {
        const auto check = classify_statement(c.sql);
        if (c.verdict == "many") {
            EXPECT_TRUE(std::holds_alternative<MoreThanOneStatement>(check)) << c.sql;
        } else if (c.verdict == "no") {
            EXPECT_TRUE(std::holds_alternative<NotExplainable>(check)) << c.sql;
        } else {
            const auto* ok = std::get_if<Explainable>(&check);
            ASSERT_NE(ok, nullptr) << c.sql;
            EXPECT_EQ(ok->sql, c.kept);
            EXPECT_EQ(ok->write_kind.value_or("read"), c.verdict) << c.sql;
        }
    }
}

TEST(ExplainChecks, OnlyThisComputersConnectionsWithValuesAreOffered) {
    auto query = [](std::string driver, std::optional<std::string> host, std::string bindings) {
        api::QueryInfo q;
        q.sql = "select * from users where id = ?";
        q.driver = std::move(driver);
        q.database = "shop";
        q.host = std::move(host);
        if (!bindings.empty()) q.bindings = codec::RawJson{std::move(bindings)};
        return q;
    };
    EXPECT_TRUE(is_explainable_connection(query("mysql", "127.0.0.1", "[1]")));
    EXPECT_TRUE(is_explainable_connection(query("pgsql", std::nullopt, "[]")));
    EXPECT_FALSE(is_explainable_connection(query("mysql", "db.example.com", "[1]")));
    EXPECT_FALSE(is_explainable_connection(query("mysql", "127.0.0.2", "[1]")));
    EXPECT_FALSE(is_explainable_connection(query("sqlsrv", "127.0.0.1", "[1]")));
    EXPECT_FALSE(is_explainable_connection(query("mysql", "127.0.0.1", "")));
    EXPECT_FALSE(is_explainable_connection(query("mysql", "127.0.0.1", "{}")));
    auto socket = query("mariadb", "db.example.com", "[1]");
    socket.socket = "/tmp/mariadb.sock";
    EXPECT_TRUE(is_explainable_connection(socket));
    for (const char* db : {"", ":memory:", "file:x.db", "file::memory:?mode=memory"}) {
        auto lite = query("sqlite", std::nullopt, "[1]");
        lite.database = db;
        EXPECT_FALSE(is_explainable_connection(lite)) << db;
    }
    EXPECT_TRUE(is_local_host("localhost"));
    EXPECT_TRUE(is_local_host("/var/run/mysqld.sock"));
    EXPECT_FALSE(is_local_host(""));
    EXPECT_FALSE(is_local_host("127.0.0.2"));
}

} // namespace
} // namespace wyvel::monitor
