#include "core/base/testing/temp_folder.hpp"
#include "core/monitor/explain/explain_findings.hpp"
#include "core/monitor/explain/explain_target.hpp"
#include "core/monitor/explain/plan_analysis.hpp"
#include "core/monitor/explain/query_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::monitor::explain {
namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;

TEST(ExplainScan, FindsHowTheWhereClauseComparesItsColumns) {
    auto scan = scan_query("select * from users where DATE(created_at) = '2024-05-01'", {});
    ASSERT_EQ(scan.wrapped.size(), 1u);
    EXPECT_EQ(scan.wrapped[0], (WrappedColumn{"date", "created_at", "2024-05-01"}));
    EXPECT_TRUE(scan.equality.empty());

    EXPECT_EQ(scan_query("select * from t where date(created_at) = ?", {"2024-05-01"}).wrapped[0].date, "2024-05-01");
    EXPECT_EQ(scan_query("select * from t where date(created_at) = ?", {20240501}).wrapped[0].date, std::nullopt);

    scan = scan_query("select * from u where lower(u.email) like '%x'", {});
    EXPECT_EQ(scan.wrapped, (std::vector<WrappedColumn>{{"lower", "email", std::nullopt}}));
    EXPECT_TRUE(scan.wildcard.empty());

    EXPECT_EQ(scan_query("select * from u where u.email like '%mail'", {}).wildcard, Strings{"email"});
    EXPECT_EQ(scan_query("select * from u where name like 'Ann%'", {}).range, Strings{"name"});
    scan = scan_query("select * from t where t.id = ? and t.id > 3", {});
    EXPECT_EQ(scan.equality, Strings{"t.id"});
    EXPECT_EQ(scan.range, Strings{"t.id"});
    EXPECT_EQ(scan_query("select * from t where x = 1 -- note and y = 2", {}).equality, Strings{"x"});
    EXPECT_EQ(scan_query("select * from (select * from a where z = 1) s where y = 2", {}).equality, Strings{"y"});
    EXPECT_EQ(scan_query("select * from t where \"a\"\"b\" = 1", {}).equality, Strings{"b"});
    scan = scan_query("select * from t where a like '%it''s' and b = 'x\\'y' and c = 1", {});
    EXPECT_EQ(scan.wildcard, Strings{"a"});
    EXPECT_EQ(scan.equality, (Strings{"b", "c"}));
}

TEST(ExplainScan, ReadsOrderAndGroupColumnsPastFunctionCalls) {
    EXPECT_EQ(scan_query("select * from t order by created_at desc limit 5", {}).order, Strings{"created_at"});
    EXPECT_EQ(scan_query("select count(*) from t group by DATE(created_at), status", {}).group, Strings{"status"});
    EXPECT_EQ(scan_query("select 1 from t group by COALESCE(a, b)", {}).group, Strings{"b"});
}

PlanReading sqlite_plan(std::initializer_list<std::string_view> lines) {
    PlanReading reading;
    for (auto line : lines) read_sqlite_line(line, reading);
    return reading;
}

TEST(ExplainPlan, SqliteLinesBecomeSteps) {
    const struct {
        std::string line;
        std::string read;
        std::optional<std::string> index;
        bool full;
    } cases[] = {
        {"SEARCH users USING INTEGER PRIMARY KEY (rowid=?)", "One row", "PRIMARY KEY", false},
        {"SEARCH users USING INTEGER PRIMARY KEY (rowid>=?)", "One row", "PRIMARY KEY", false},
        {"SEARCH users USING INDEX idx_email (email=?)", "Index lookup", "idx_email", false},
        {"SCAN users USING COVERING INDEX idx_name", "Every entry of an index", "idx_name", true},
        {"SCAN TABLE users", "Every row", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto reading = sqlite_plan({c.line});
        ASSERT_EQ(reading.steps.size(), 1u) << c.line;
        EXPECT_EQ(reading.steps[0].table, "users");
        EXPECT_EQ(reading.steps[0].read, c.read) << c.line;
        EXPECT_EQ(reading.steps[0].index, c.index) << c.line;
        EXPECT_EQ(reading.steps[0].full_scan, c.full) << c.line;
    }
    auto reading = sqlite_plan({"SCAN 3 CONSTANT ROWS", "SCAN CONSTANT ROW", "USE TEMP B-TREE FOR GROUP BY"});
    EXPECT_TRUE(reading.steps.empty());
    EXPECT_TRUE(reading.temporary);
    EXPECT_FALSE(reading.sorts);
}

TEST(ExplainPlan, MysqlAndPostgresPlansBecomeSteps) {
    PlanReading mysql;
    read_mysql_plan(json::parse(R"({"query_block":{"ordering_operation":{"using_filesort":true,"table":{
        "table_name":"orders","access_type":"ALL","rows_examined_per_scan":"x","rows":5,"attached_condition":"1"}},
        "insert_into":{"table_name":"log","insert":true,"access_type":"ALL"}}})"),
                    mysql);
    ASSERT_EQ(mysql.steps.size(), 1u);
    EXPECT_EQ(mysql.steps[0].read, "Every row");
    EXPECT_EQ(mysql.steps[0].rows, std::nullopt);
    EXPECT_EQ(mysql.steps[0].notes, Strings{"Using where"});
    EXPECT_TRUE(mysql.sorts);

    PlanReading pg;
    read_postgres_plan(json::parse(R"({"Node Type":"Sort","Plans":[{"Node Type":"Bitmap Heap Scan","Relation Name":"users",
        "Plan Rows":12,"Plans":[{"Node Type":"Bitmap Index Scan","Index Name":"users_email"}]},
        {"Node Type":"Seq Scan","Relation Name":"posts","Plan Rows":500,"Filter":"x"}]})"),
                       {}, pg);
    ASSERT_EQ(pg.steps.size(), 2u);
    EXPECT_EQ(pg.steps[0].read, "Index, then rows");
    EXPECT_EQ(pg.steps[0].index, "users_email");
    EXPECT_EQ(pg.steps[0].rows, 12u);
    EXPECT_EQ(pg.steps[1].rows, std::nullopt);
    EXPECT_EQ(pg.steps[1].notes, Strings{"Filter"});
    EXPECT_TRUE(pg.sorts);

    EXPECT_EQ(value_to_count(json(2.5)), 3u);
    EXPECT_EQ(value_to_count(json("+12")), 12u);
    EXPECT_EQ(value_to_count(json(-1)), std::nullopt);
    EXPECT_EQ(value_to_count(json("12a")), std::nullopt);
    EXPECT_EQ(value_to_count(json(1e300)), std::numeric_limits<std::uint64_t>::max());
}

TEST(ExplainAnswer, ARefusedPlanSaysWhyAndAGoodOneNamesEngineAndDatabase) {
    const ExplainTarget server = ServerTarget{"shop", "MariaDB", 3306, "root", ""};
    for (const auto& answer : {json::parse(R"({"ok":"true"})"), json::parse("[1]"), json::parse(R"({"ok":false,"error":5})")}) {
        auto out = analyse_explain_answer(ExplainDialect::mysql, server, "select 1", {}, std::nullopt, answer);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "MariaDB couldn't explain the query: it gave no reason");
    }
    auto out = analyse_explain_answer(ExplainDialect::mysql, server, "select 1", {}, std::nullopt,
                                      json::parse(R"({"ok":true,"version":"10.11.6-MariaDB-log"})"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->engine, "MariaDB 10.11.6");
    EXPECT_EQ(out->database, "shop");
    EXPECT_EQ(out->plan, "null");

    const ExplainTarget file = FileTarget{"/data/app/database.sqlite"};
    out = analyse_explain_answer(ExplainDialect::sqlite, file, "select * from users where id = ?", {1}, std::nullopt,
                                 json::parse(R"j({"ok":true,"plan":["SEARCH users USING INTEGER PRIMARY KEY (rowid=?)"]})j"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->engine, "SQLite");
    EXPECT_EQ(out->database, "database.sqlite");
    EXPECT_EQ(explain_to_json(*out).dump(),
              R"j({"engine":"SQLite","database":"database.sqlite","steps":[{"table":"users","read":"One row",)j"
              R"j("fullScan":false,"rows":null,"index":"PRIMARY KEY","notes":[]}],"findings":[{"level":"fine","text":)j"
              R"j("Reads one row of users through its key. Nothing to change."}],)j"
              R"j("plan":"SEARCH users USING INTEGER PRIMARY KEY (rowid=?)"})j");
}

std::vector<std::pair<Level, std::string>> texts(const std::vector<ExplainFinding>& findings) {
    std::vector<std::pair<Level, std::string>> out;
    for (const auto& f : findings) out.emplace_back(f.level, f.text + (f.code ? " | " + *f.code : ""));
    return out;
}

PlanReading one_step(PlanRow row) { return {{std::move(row)}, false, false}; }

TEST(ExplainFindings, SayWhatIsSlowAndWhatToAdd) {
    using F = std::vector<std::pair<Level, std::string>>;
    const auto scan = [](std::optional<std::uint64_t> rows) { return PlanRow{"orders", "Every row", true, rows, {}, {}}; };
    EXPECT_EQ(texts(explain_findings("MySQL", ExplainDialect::mysql, "select * from orders", {}, {}, one_step(scan(999)))),
              (F{{Level::fine, "Reads all 999 rows of orders. That's fine for a table this small."}}));
    EXPECT_EQ(texts(explain_findings("MySQL", ExplainDialect::mysql, "select * from orders", {}, {}, one_step(scan(1000)))),
              (F{{Level::problem, "Reads every row of orders, about 1,000 of them."}}));
    EXPECT_EQ(texts(explain_findings("MySQL", ExplainDialect::mysql, "select * from orders where DATE(created_at) = '2024-02-28'",
                                     {}, {}, one_step(scan(5000)))),
              (F{{Level::problem, "Reads every row of orders, about 5,000 of them."},
                 {Level::warning, "date(created_at) wraps the column in a function, so MySQL can't use an index on created_at. "
                                  "Compare a range instead, like whereBetween() on the day's start and end: | where "
                                  "`created_at` >= '2024-02-28' and `created_at` < '2024-02-29'"},
                 {Level::suggestion, "Then an index on created_at lets MySQL read only that day's rows. In a migration: | "
                                     "$table->index('created_at');"}}));
    for (const auto& [day, next] : std::vector<std::pair<std::string, std::string>>{
             {"2024-02-29", "2024-03-01"}, {"2023-12-31", "2024-01-01"}, {"2023-02-30", "2023-02-30"}}) {
        const auto found = explain_findings("SQLite", ExplainDialect::sqlite, "select * from t where date(d) = ?", {day}, {},
                                            one_step(scan(std::nullopt)));
        ASSERT_GE(found.size(), 2u);
        EXPECT_EQ(found[1].code, "where \"d\" >= '" + day + "' and \"d\" < '" + next + "'");
    }
    const auto many = explain_findings("MySQL", ExplainDialect::mysql,
                                       "select * from o where status = ? and user_id = ? and type = ? and country = ? and "
                                       "created_at > ?",
                                       {}, {}, one_step(scan(50000)));
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many[1].text, "An index on status, user_id and type lets MySQL find these rows directly. In a migration:");
    EXPECT_EQ(many[1].code, "$table->index(['status', 'user_id', 'type']);");

    EXPECT_EQ(texts(explain_findings("MySQL", ExplainDialect::mysql, "select * from o", {}, {},
                                     one_step({"o", "Index lookup", false, 10, "o_user", {}}))),
              (F{{Level::fine, "Uses o_user and reads about 10 rows. Nothing to change."}}));
    EXPECT_EQ(texts(explain_findings("SQLite", ExplainDialect::sqlite, "update users set a = 1 where id = ?", {}, "update",
                                     one_step({"users", "One row", false, {}, "PRIMARY KEY", {}}))),
              (F{{Level::fine, "Changes one row of users through its key. Nothing to change, and EXPLAIN didn't run the update."}}));
    EXPECT_EQ(texts(explain_findings("SQLite", ExplainDialect::sqlite, "select 1", {}, {}, {})),
              (F{{Level::fine, "Reads no tables. Nothing to change."}}));
    PlanReading grouped = one_step({"t", "Index lookup", false, 3, "t_a", {}});
    grouped.sorts = grouped.temporary = true;
    EXPECT_EQ(texts(explain_findings("MySQL", ExplainDialect::mysql, "select status from t group by status", {}, {}, grouped)),
              (F{{Level::warning, "Groups the rows in a temporary table, then sorts them."},
                 {Level::suggestion, "An index on status lets MySQL group the rows in order, without the temporary table. In a "
                                     "migration: | $table->index('status');"}}));
}

services::Service service_of(std::string_view kind, std::string id, std::uint16_t port) {
    services::Service s;
    s.id = std::move(id);
    s.entry = services::catalogue_entry(kind);
    s.version = std::string(s.entry->versions[0].version);
    s.port = port;
    return s;
}

TEST(ExplainTarget, AsksOnlyThisSystemsDatabasesAndExistingFiles) {
    wyvel::testing::TempFolder folder;
    std::ofstream(folder.path() / "app.sqlite") << "";
    std::filesystem::create_directories(folder.path() / "dir.sqlite");
    const std::vector<services::Service> services{service_of("mariadb", "mariadb", 3306), service_of("postgres", "postgres", 5432)};
    TargetFacts facts{[](const std::string& id) { return id != "postgres"; }, {}};
    auto query = [](std::string driver, std::string database, std::optional<std::string> host = std::nullopt,
                    std::optional<std::uint16_t> port = std::nullopt) {
        api::QueryInfo q;
        q.driver = std::move(driver);
        q.database = std::move(database);
        q.host = std::move(host);
        q.port = port;
        return q;
    };
    const auto refusal = [&](ExplainDialect dialect, const api::QueryInfo& q, std::optional<std::filesystem::path> site) {
        auto out = resolve_explain_target(dialect, q, site, services, facts);
        return out ? std::string("ok") : out.error().text();
    };
    using D = ExplainDialect;
    EXPECT_EQ(refusal(D::sqlite, query("sqlite", "file:x"), {}),
              "This query ran on an in-memory SQLite database, which is gone once the request ends.");
    EXPECT_EQ(refusal(D::sqlite, query("sqlite", "app.sqlite"), {}),
              "The SQLite file app.sqlite is relative to a folder Quenlo doesn't know. Set DB_DATABASE to the file's full "
              "path, run the page or command again, then explain the new query.");
    EXPECT_EQ(refusal(D::sqlite, query("sqlite", "app.sqlite"), folder.path()), "ok");
    EXPECT_EQ(refusal(D::sqlite, query("sqlite", "dir.sqlite"), folder.path()),
              "The SQLite file " + (folder.path() / "dir.sqlite").string() +
                  " isn't there any more. If the app uses another file now, run the page or command again, then explain "
                  "the new query.");
    EXPECT_EQ(refusal(D::mysql, query("mysql", "shop", "db.example.com"), {}),
              "This query ran on db.example.com, not on Quenlo's MySQL. Explain works with Quenlo's own databases.");
    EXPECT_EQ(refusal(D::postgres, query("pgsql", "shop", "/var/run/postgresql"), {}),
              "This query ran on the PostgreSQL at /var/run/postgresql, which Quenlo doesn't run. Explain works with "
              "Quenlo's own databases.");
    EXPECT_EQ(refusal(D::mysql, query("mariadb", "shop", "127.0.0.1", 3307), {}),
              "This query ran on the MariaDB on port 3307, which Quenlo doesn't run. Explain works with Quenlo's own "
              "databases.");
    const auto stopped = refusal(D::postgres, query("pgsql", "shop"), {});
    EXPECT_EQ(stopped.rfind("PostgreSQL ", 0), 0u) << stopped;
    EXPECT_NE(stopped.find(" on port 5432 is stopped. Start it in Services, then explain again."), std::string::npos) << stopped;
    EXPECT_EQ(refusal(D::mysql, query("mysql", std::string(64, 'a')), {}), "ok");
    EXPECT_NE(refusal(D::mysql, query("mysql", std::string(65, 'a')), {}).find("only takes database names"), std::string::npos);
    EXPECT_NE(refusal(D::mysql, query("mysql", "shop.x"), {}).find("only takes database names"), std::string::npos);

    auto socket = query("mysql", "shop", "db.example.com");
    socket.socket = "/private" + database_url_text(services[0]);
    EXPECT_EQ(database_url_text(services[0]), "/tmp/mariadb.sock");
    EXPECT_EQ(refusal(D::mysql, socket, {}), "ok");
    socket.socket = "/private/var/mariadb.sock";
    EXPECT_NE(refusal(D::mysql, socket, {}).find("at /private/var/mariadb.sock"), std::string::npos);

    const auto request = explain_request_json(D::sqlite, FileTarget{"/a.db"}, "select 1", {json(1)}, false);
    EXPECT_EQ(request.dump(), R"({"bindings":[1],"database":null,"dialect":"sqlite","path":"/a.db","port":null,"sql":"select 1","write":false})");
}

} // namespace
} // namespace wyvel::monitor::explain
