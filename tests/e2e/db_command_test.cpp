// `wyvel db` against a real daemon and a real MariaDB: a database is created, listed, given a URL,
// opened in the server's own client, backed up, and dropped only with --yes or the name typed at a
// terminal; then the service is stopped with `wyvel service`. Its sentences name the mysql kind for
// the MariaDB package that serves it here.
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using Ran = ChildRun;

class DbCommand : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-dump",
                                    "/usr/bin/mariadb"}) {
            if (!fs::exists(program)) GTEST_SKIP() << program << " is missing: the MariaDB packages are not installed";
        }
        daemon.emplace(DaemonOptions{.unprivileged = true});
        ASSERT_TRUE(daemon->healthy());
        auto added = daemon->call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", free_loopback_port()}}.dump());
        ASSERT_EQ(added.status, 200) << added.body;
        for (int i = 0; i < 600; ++i) {
            const auto state = json::parse(daemon->call("GET", "/v1/state").body);
            for (const auto& s : state["services"]) {
                if (s["id"] == "mariadb" && s["state"] == "running") return;
            }
            std::this_thread::sleep_for(200ms);
        }
        FAIL() << "mariadb never ran";
    }

    // A shell line run as the daemon's user, with `wyvel` standing for the client program.
    Ran shell(const std::string& line) {
        const std::string wyvel = reachable_program(WYVEL_PATH, as_unprivileged_user());
        auto argv = daemon->as_daemon_user({"/bin/sh", "-c", "wyvel() { '" + wyvel + "' \"$@\"; }; " + line});
        return run_child({std::move(argv), {{"WYVEL_HOME", daemon->home().string()}, {"HOME", daemon->home().string()}}},
                         120s);
    }

    // `wyvel` with `arguments` on a terminal of its own where `line` is typed; what the terminal showed.
    Ran at_terminal(const std::string& line, const std::string& arguments) {
        const std::string wyvel = reachable_program(WYVEL_PATH, as_unprivileged_user());
        return shell("printf '" + line + "\\n' | script -qec \"exec '" + wyvel + "' " + arguments + "\" /dev/null");
    }

    std::optional<TestDaemon> daemon;
};

TEST_F(DbCommand, CreatesListsOpensAndDropsOnlyWhenConfirmed) {
    auto created = shell("wyvel db create shop --service mariadb");
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_TRUE(created.out.starts_with("Created shop on ")) << created.out;
    EXPECT_NE(created.out.find("/shop\n"), std::string::npos) << created.out;
    auto again = shell("wyvel db create shop --service mariadb");
    EXPECT_TRUE(again.out.starts_with("shop already exists on ")) << again.out;

    auto listed = shell("wyvel db list");
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("(mariadb)\n  shop\n"), std::string::npos) << listed.out;
    auto as_json = json::parse(shell("wyvel db list --json").out);
    EXPECT_EQ(as_json[0]["databases"], json::array({"shop"}));

    auto url = shell("wyvel db url shop --service mariadb");
    ASSERT_EQ(url.status, 0) << url.err;
    EXPECT_EQ(url.out, created.out.substr(created.out.find('\n') + 1));

    // The server's own client, with the terminal's streams: a query on standard input is answered.
    auto opened = shell("printf 'SELECT 40 + 2;\\n' | wyvel db mariadb shop");
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_NE(opened.out.find("42"), std::string::npos) << opened.out;
    auto failed = shell("printf 'SELECT nonsense;\\n' | wyvel db mariadb shop");
    EXPECT_EQ(failed.status, 1) << "the client's own exit code: " << failed.err;

    // A backup started here is followed until its job ends.
    auto backed_up = shell("wyvel backup now mariadb shop");
    ASSERT_EQ(backed_up.status, 0) << backed_up.err;
    EXPECT_TRUE(backed_up.out.starts_with("Backing up…\n  ✓ shop ")) << backed_up.out;
    EXPECT_TRUE(backed_up.out.ends_with("Done.\n")) << backed_up.out;
    auto backups = shell("wyvel backup list");
    ASSERT_EQ(backups.status, 0) << backups.err;
    EXPECT_NE(backups.out.find("(mariadb)\n  shop\n    "), std::string::npos) << backups.out;
    EXPECT_NE(backups.out.find("Manual"), std::string::npos) << backups.out;

    // Without a terminal nothing is asked and nothing dropped.
    auto refused = shell("wyvel db drop shop --service mariadb < /dev/null");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Add --yes to drop without asking.\n");
    // At a terminal a wrong answer drops nothing; the name typed back does.
    auto wrong = at_terminal("SHOP", "db drop shop --service mariadb");
    EXPECT_NE(wrong.out.find("Type shop to confirm: "), std::string::npos) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("Nothing was dropped: the name didn't match."), std::string::npos) << wrong.out;
    EXPECT_NE(shell("wyvel db list").out.find("  shop\n"), std::string::npos);
    // An answer that can't be read ends the command with the read's error, and nothing is dropped.
    auto unreadable = at_terminal("shop\\377", "db drop shop --service mariadb");
    EXPECT_NE(unreadable.out.find("Couldn't read your answer from standard input: stream did not contain valid UTF-8."),
              std::string::npos)
        << unreadable.out << unreadable.err;
    EXPECT_NE(shell("wyvel db list").out.find("  shop\n"), std::string::npos);

    auto typed = at_terminal("shop", "db drop shop --service mariadb");
    EXPECT_NE(typed.out.find("Dropped shop. Its backup is mariadb/shop/"), std::string::npos) << typed.out << typed.err;
    EXPECT_EQ(shell("wyvel db list").out.find("  shop\n"), std::string::npos);

    ASSERT_EQ(shell("wyvel db create gone --service mariadb").status, 0);
    auto yes = shell("wyvel db drop gone --service mariadb --yes < /dev/null");
    ASSERT_EQ(yes.status, 0) << yes.err;
    EXPECT_TRUE(yes.out.starts_with("Dropped gone. Its backup is mariadb/gone/")) << yes.out;

    auto rows = shell("wyvel service list");
    EXPECT_NE(rows.out.find("● mariadb "), std::string::npos) << rows.out;
    auto stopped = shell("wyvel service stop mariadb");
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "Stopped mariadb. It stays off until you start it.\n");
    EXPECT_NE(shell("wyvel service list").out.find("○ mariadb "), std::string::npos);
}

// The mysql kind is served here by MariaDB's package: its sentences name MariaDB's version as
// MariaDB's, not as a MySQL release that doesn't exist.
TEST(DbCommandTexts, TheMysqlKindIsNamedForTheServerThatRunsIt) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"db", "mysql", "shop"}, 1, "",
         "MariaDB 10.11 for MySQL isn't set up yet. Start it once in Services, then open it again.\n"},
        {{"db", "drop", "shop", "--service", "mysql", "--yes"}, 1, "",
         "MariaDB 10.11 for MySQL is off. Turn it on in Services, then try again.\n"},
        {{"db", "list", "--service", "mysql"}, 0, "MariaDB 10.11 for MySQL (mysql)\n  off\n", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{WYVEL_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto ran = run_child({std::move(argv), {{"WYVEL_HOME", daemon.home().string()}}}, 60s);
        EXPECT_EQ(ran.status, c.status) << c.args[1] << ": " << ran.err;
        EXPECT_EQ(ran.out, c.out) << c.args[1];
        EXPECT_EQ(ran.err, c.err) << c.args[1];
    }
}

} // namespace
} // namespace wyvel::e2e
