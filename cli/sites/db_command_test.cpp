#include "cli/sites/db_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::cli {
namespace {

// The stand-in daemon and its captured console.
using namespace testing;

constexpr const char* name_refusal = " isn't a database name. Don't start it with - or ., or use /, \\ or :.";

TEST(DatabaseNames, TypedNamesAreCheckedByBytesAndCharacters) {
    const std::string three_bytes = "\xE6\x97\xA5";  // one character, three bytes
    std::string twenty_two;
    for (int i = 0; i < 22; ++i) twenty_two += three_bytes;
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {twenty_two, false},
        {"-x", false},  {".hidden", false}, {"a/b", false}, {"a:b", false}, {"a|b", false}, {"a?b", false},
        {"a\\b", false}, {"a\tb", false}, {"", false}, {"my shop", true}, {"my-shop", true}, {three_bytes, true},
    };
    for (const auto& c : cases) {
        auto refused = invalid_database_name(c.name);
        EXPECT_EQ(!refused.has_value(), c.accepted) << c.name;
        if (refused) {
            EXPECT_EQ(*refused, c.name + name_refusal);
        }
    }
}

TEST(DatabaseUrlQuery, OnlyPresentValuesInOrderAndEncoded) {
    EXPECT_EQ(database_query(std::nullopt, std::nullopt, std::nullopt), "");
    EXPECT_EQ(database_query(std::nullopt, std::nullopt, "shop"), "?site=shop");
    EXPECT_EQ(database_query("mysql", std::nullopt, "shop"), "?service=mysql&site=shop");
    EXPECT_EQ(database_query("my sql", "a&b=c", "x/y"), "?service=my%20sql&name=a%26b%3Dc&site=x%2Fy");
}

TEST(DbList, HeadingsThenEachServicesDatabasesOrItsState) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/databases", R"([
        {"service":"mysql","label":"MySQL 8.4","engine":"mysql","running":true,"databases":["shop","blog"]},
        {"service":"postgres","label":"PostgreSQL","engine":"postgres","running":true,"databases":[]},
        {"service":"mariadb","label":"MariaDB","engine":"mariadb","running":false,"databases":["old"]}])");
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "list"}), daemon, console), 0);
    EXPECT_EQ(console.out, "MySQL 8.4 (mysql)\n  shop\n  blog\nPostgreSQL (postgres)\n  no databases yet\n"
                           "MariaDB (mariadb)\n  off\n");

    CapturedConsole json;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "list", "--json"}), daemon, json), 0);
    auto listed = nlohmann::ordered_json::parse(json.out);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].dump(), R"({"service":"mysql","label":"MySQL 8.4","engine":"mysql","running":true,)"
                                R"("databases":["shop","blog"]})");
    EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"service\""));
}

TEST(DbList, NoServicesIsAnOrdinaryAnswerAndTheServiceIsEncoded) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/databases?service=my%20sql", "[]");
    CapturedConsole text;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "list", "--service", "my sql"}), daemon, text), 0);
    EXPECT_EQ(text.out, "No database services yet. Add MySQL, MariaDB or PostgreSQL in Services.\n");
    CapturedConsole json;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "list", "--service", "my sql", "--json"}), daemon, json), 0);
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_EQ(daemon.targets(), std::vector<std::string>(2, "GET /v1/databases?service=my%20sql"));
}

TEST(DbCreate, TheSiteComesFromTheFolderOrTheNameAndMustExistWhenNamed) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({testing::site_in("shop", "/srv/shop")}));
    daemon.answer("POST /v1/databases",
                  R"({"service":"mysql","label":"MySQL","name":"shop","url":"mysql://root@127.0.0.1:3306/shop","created":false})");

    CapturedConsole outside;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "create"}), daemon, outside, "/home/me"), 0);
    EXPECT_EQ(outside.out, "shop already exists on MySQL\nmysql://root@127.0.0.1:3306/shop\n");
    EXPECT_EQ(outside.err, "");
    CapturedConsole inside;
    ASSERT_EQ(run_handler(run_db_command, parsed({"db", "create", "orders", "--service", "mysql"}), daemon, inside,
                          "/srv/shop/app"),
              0);
    const auto sent = daemon.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(nlohmann::json::parse(sent[1].body), nlohmann::json::parse(R"({"service":null,"name":null,"site":null})"));
    EXPECT_EQ(nlohmann::json::parse(sent[3].body),
              nlohmann::json::parse(R"({"service":"mysql","name":"orders","site":"shop"})"));

    CapturedConsole missing;
    EXPECT_EQ(failure(run_handler(run_db_command, parsed({"db", "create", "--site", "nosuch"}), daemon, missing)),
              "There's no site called nosuch. Run `wyvel sites` to list them.");
    EXPECT_EQ(daemon.targets().back(), "GET /v1/state") << "nothing is created for a missing site";
}

TEST(DbCreate, BadNamesAreRefusedBeforeAnyRequest) {
    StandInDaemon daemon;
    for (const std::string name : {".hidden", "-x"}) {
        for (const std::string sub : {"create", "url", "drop"}) {
            CapturedConsole console;
            std::vector<std::string> words{"db", sub, name};
            if (sub == "drop") words.insert(words.end(), {"--service", "mysql", "--yes"});
            EXPECT_EQ(failure(run_handler(run_db_command, parsed(words), daemon, console)), name + name_refusal);
        }
    }
    CapturedConsole console;
    EXPECT_EQ(failure(run_handler(run_db_command, parsed({"db", "mysql", "a/b"}), daemon, console)),
              std::string("a/b") + name_refusal);
    EXPECT_TRUE(daemon.sent().empty());
}

TEST(DbUrl, AsksWithTheResolvedSiteAndPrintsOnlyTheUrl) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({testing::site_in("shop", "/srv/shop")}));
    const char* url = R"({"service":"mysql","label":"MySQL","name":"shop","url":"mysql://root@127.0.0.1:3306/shop"})";
    daemon.answer("GET /v1/databases/url", url);
    daemon.answer("GET /v1/databases/url?site=shop", url);
    daemon.answer("GET /v1/databases/url?service=mysql&site=shop", url);
    struct Case {
        std::vector<std::string> words;
        std::string folder;
        std::string target;
    };
    const Case cases[] = {
        {{"db", "url"}, "/home/me", "GET /v1/databases/url"},
        {{"db", "url"}, "/srv/shop", "GET /v1/databases/url?site=shop"},
        {{"db", "url", "--service", "mysql", "--site", "SHOP.test"}, "/home/me",
         "GET /v1/databases/url?service=mysql&site=shop"},
    };
    for (const auto& c : cases) {
        CapturedConsole console;
        ASSERT_EQ(run_handler(run_db_command, parsed(c.words), daemon, console, c.folder), 0) << c.target;
        EXPECT_EQ(console.out, "mysql://root@127.0.0.1:3306/shop\n");
        EXPECT_EQ(daemon.targets().back(), c.target);
    }
}

// A daemon holding mysql's database shop, ready to drop it.
struct DropStandIn {
    DropStandIn() {
        daemon.answer("GET /v1/databases?service=mysql",
                      R"([{"service":"mysql","label":"MySQL 8.4","engine":"mysql","running":true,"databases":["shop"]}])");
        daemon.answer("POST /v1/databases/drop", R"({"service":"mysql","name":"shop","backup":"mysql/shop/b1.sql.gz"})");
    }
    CommandResult drop(CapturedConsole& console, std::vector<std::string> extra = {}) {
        std::vector<std::string> words{"db", "drop", "shop", "--service", "mysql"};
        words.insert(words.end(), extra.begin(), extra.end());
        return run_handler(run_db_command, parsed(words), daemon, console);
    }
    bool dropped() const {
        for (const auto& target : daemon.targets()) {
            if (target == "POST /v1/databases/drop") return true;
        }
        return false;
    }
    StandInDaemon daemon;
};

TEST(DbDrop, WithoutATerminalItAsksForYesAndNothingIsSent) {
    DropStandIn s;
    auto& daemon = s.daemon;
    auto drop = [&](CapturedConsole& console, std::vector<std::string> extra = {}) { return s.drop(console, extra); };
    CapturedConsole console;
    EXPECT_EQ(failure(drop(console)), "Add --yes to drop without asking.");
    EXPECT_EQ(console.err, "") << "no prompt without a terminal";
    EXPECT_TRUE(daemon.sent().empty());

    CapturedConsole yes;
    ASSERT_EQ(drop(yes, {"--yes"}), 0);
    EXPECT_EQ(yes.out, "Dropped shop. Its backup is mysql/shop/b1.sql.gz; restore it with wyvel backup restore "
                       "mysql/shop/b1.sql.gz\n");
    EXPECT_EQ(daemon.targets(), std::vector<std::string>{"POST /v1/databases/drop"});
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[0].body), nlohmann::json::parse(R"({"service":"mysql","name":"shop"})"));
}

TEST(DbDrop, TheTypedNameMustMatchExactly) {
    struct Case {
        std::vector<std::string> typed;
        bool drops;
    };
    const Case cases[] = {
        {{"shop\n"}, true}, {{"shop\r\n"}, true}, {{"shop"}, true},
        {{" shop\n"}, false}, {{"Shop\n"}, false}, {{"shop \n"}, false}, {{"\n"}, false}, {{}, false},
    };
    for (const auto& c : cases) {
        DropStandIn fresh;
        CapturedConsole console;
        console.interactive = true;
        console.typed = c.typed;
        auto result = fresh.drop(console);
        const std::string shown = c.typed.empty() ? "<end>" : c.typed[0];
        EXPECT_EQ(console.err, "Drop shop on mysql? Quenlo backs it up first. Type shop to confirm: ") << shown;
        EXPECT_EQ(fresh.dropped(), c.drops) << shown;
        // The question asks nothing of the daemon: only the drop itself, once confirmed.
        EXPECT_EQ(fresh.daemon.targets(), c.drops ? std::vector<std::string>{"POST /v1/databases/drop"}
                                                  : std::vector<std::string>{})
            << shown;
        if (c.drops) {
            EXPECT_EQ(result, 0) << shown;
        } else {
            EXPECT_EQ(failure(result), "Nothing was dropped: the name didn't match.") << shown;
        }
    }
}

TEST(DbDrop, AnAnswerThatCantBeReadEndsTheCommandWithTheReadsError) {
    DropStandIn s;
    CapturedConsole console;
    console.interactive = true;
    console.read_error = "stream did not contain valid UTF-8";
    EXPECT_EQ(failure(s.drop(console)),
              "Couldn't read your answer from standard input: stream did not contain valid UTF-8.");
    EXPECT_FALSE(s.dropped());
    EXPECT_TRUE(s.daemon.targets().empty());
}

TEST(DbDrop, AServiceTheDaemonDoesNotListIsNamedAsTyped) {
    DropStandIn s;
    s.daemon.answer("GET /v1/databases?service=mysql", "[]");
    CapturedConsole console;
    console.interactive = true;
    console.typed = {"shop\n"};
    ASSERT_EQ(s.drop(console), 0);
    EXPECT_EQ(console.err, "Drop shop on mysql? Quenlo backs it up first. Type shop to confirm: ");
}

TEST(DbClient, RunsTheDaemonsProgramAndKeepsItsExitCode) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/services/mysql/client?database=my%20shop",
                  R"({"program":"/bin/sh","args":["-c","exit 3"],"command":"ignored"})");
    daemon.answer("GET /v1/services/mysql/client", R"({"program":"/bin/sh","args":["-c","exit 0"],"command":""})");
    daemon.answer("GET /v1/services/gone/client", R"({"program":"no-such-client-program","args":[],"command":""})");
    daemon.answer("GET /v1/services/a%2F..%2Fb/client", R"({"program":"/bin/sh","args":["-c","exit 4"],"command":""})");
    CapturedConsole console;
    EXPECT_EQ(run_handler(run_db_command, parsed({"db", "mysql", "my shop"}), daemon, console), 3);
    EXPECT_EQ(run_handler(run_db_command, parsed({"db", "mysql"}), daemon, console), 0);
    EXPECT_EQ(failure(run_handler(run_db_command, parsed({"db", "gone"}), daemon, console)),
              "Couldn't run no-such-client-program: No such file or directory");
    EXPECT_EQ(run_handler(run_db_command, parsed({"db", "a/../b"}), daemon, console), 4) << "the service stays one segment";
    EXPECT_EQ(console.out + console.err, "") << "nothing printed before the client";
}

TEST(DbClient, TheDaemonsRefusalIsTheError) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/services/redis/client", 400, R"({"error":"Redis has no databases to open."})");
    CapturedConsole console;
    EXPECT_EQ(failure(run_handler(run_db_command, parsed({"db", "redis"}), daemon, console)),
              "Redis has no databases to open.");
}

} // namespace
} // namespace wyvel::cli
