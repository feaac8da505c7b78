// The small service routes against services that are configured but not running: the client
// command's refusals in their order, adding PostGIS; a site's log files; the start-up sweep of
// discarded copies.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

std::string error_of(const Answer& answer) { return json::parse(answer.body).value("error", ""); }

TEST(ServiceRoutes, TheClientCommandIsRefusedWithTheFirstReasonThatApplies) {
    TestDaemon daemon(DaemonOptions{.config = "[services.postgres]\nport = 25432\n[services.mongodb]\n[services.redis]\n"
                                              "[services.postgres-18]\nkind = \"postgres\"\nversion = \"18.6.0\"\n"
                                              "port = 25433\n"});
    ASSERT_TRUE(daemon.healthy());
    struct Case {
        std::string path;
        std::string ends_with;
    };
    const Case cases[] = {
        {"/v1/services/nope/client", "There's no service called nope"},
        {"/v1/services/mongodb/client",
         "MongoDB has no command-line client in Quenlo's install. Open it with Open in, or run your own mongosh."},
        {"/v1/services/redis/client", " doesn't have a database client"},
        {"/v1/services/postgres/client?database=-x", "-x isn't a database name"},
        // This system's package serves PostgreSQL 15: nothing downloads, its first start links it.
        {"/v1/services/postgres/client?database=", " isn't set up yet. Start it once in Services, then open it again."},
        {"/v1/services/postgres-18/client", " isn't installed yet. Start it once in Services to download it."},
    };
    for (const auto& c : cases) {
        auto answer = daemon.call("GET", c.path);
        EXPECT_EQ(answer.status, 400) << c.path << ": " << answer.body;
        EXPECT_TRUE(error_of(answer).ends_with(c.ends_with)) << c.path << ": " << answer.body;
    }
    EXPECT_EQ(daemon.call("GET", "/v1/services/postgres/client?database=a&database=b").status, 400);
}

// Another program holds memcached's standard port: the port the system chooses skips it, and
// `wyvel service add` names the one chosen.
TEST(ServiceRoutes, AnAddedServiceSkipsAStandardPortAnotherProgramHolds) {
    HeldPort held(11211, 30s, HeldAddress::every);
    ASSERT_EQ(held.port(), 11211) << "11211 couldn't be held for the test";
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    Child add({{WYVEL_PATH, "service", "add", "memcached"}, {{"WYVEL_HOME", daemon.home().string()}}});
    ASSERT_EQ(add.wait(60s), 0) << add.err();
    const std::string said = "Added Memcached 1.6 as memcached on 127.0.0.1:";
    ASSERT_TRUE(add.out().starts_with(said)) << add.out();
    EXPECT_GT(std::stoi(add.out().substr(said.size())), 11211) << add.out();
    const auto config = json::parse(daemon.call("GET", "/v1/state").body).dump();
    EXPECT_EQ(config.find("\"port\":11211"), std::string::npos) << config;
}

TEST(ServiceRoutes, PostgisIsRecordedOnceForPostgresAndRefusedElsewhere) {
    TestDaemon daemon(DaemonOptions{.config = "[services.postgres]\nport = 25432\n[services.mariadb]\n"});
    ASSERT_TRUE(daemon.healthy());
    struct Case {
        std::string id;
        std::string name;
        int status;
        std::string error;  // its end
    };
    const Case cases[] = {
        {"postgres", "postgis", 200, ""},
        {"postgres", "postgis", 200, ""},
        {"postgres", "PostGIS", 400, "Quenlo can add PostGIS to PostgreSQL. It doesn't know PostGIS."},
        {"postgres", std::string(40, 'a'), 400, "It doesn't know " + std::string(40, 'a') + "."},
        {"postgres", std::string(41, 'a'), 400, "Quenlo can add PostGIS to PostgreSQL. It doesn't know that extension."},
        {"postgres", "a;b", 400, "Quenlo can add PostGIS to PostgreSQL. It doesn't know that extension."},
        {"mariadb", "postgis", 400, " isn't PostgreSQL."},
        {"nope", "postgis", 400, "There's no service called nope"},
    };
    for (const auto& c : cases) {
        auto answer = daemon.call("POST", "/v1/services/" + c.id + "/extensions", json{{"name", c.name}}.dump());
        EXPECT_EQ(answer.status, c.status) << c.id << " " << c.name << ": " << answer.body;
        if (c.status != 200) {
            EXPECT_TRUE(error_of(answer).ends_with(c.error)) << answer.body;
        }
    }
    std::ifstream in(daemon.home() / "config.toml");
    const std::string config((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(config.find("extensions = [\"postgis\"]"), std::string::npos) << config;
}

TEST(SiteLogFiles, TheNewestLogFilesOfTheKnownPlacesAreListedWithoutFollowingLinks) {
    TempFolder work;
    const auto site = work.path() / "Sites" / "shop";
    testing::write_file(site / "storage" / "logs" / "laravel.log", "one\n");
    testing::write_file(site / "storage" / "logs" / "notes.txt", "not a log");
    testing::write_file(site / "storage" / "logs" / "old" / "app.log", "too deep");
    testing::write_file(site / "wp-content" / "debug.log", "wp\n");
    testing::write_file(work.path() / "outside" / "secret.log", "outside");
    fs::create_directory_symlink(work.path() / "outside", site / "logs");
    fs::create_symlink(work.path() / "outside" / "secret.log", site / "storage" / "logs" / "linked.log");
    fs::last_write_time(site / "wp-content" / "debug.log", fs::file_time_type::clock::now() - std::chrono::hours(1));

    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    auto answer = daemon.call("GET", "/v1/sites/shop/log-files");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto files = json::parse(answer.body);
    ASSERT_EQ(files.size(), 2u) << files.dump(2);
    EXPECT_EQ(files[0]["source"], "file:shop:storage/logs/laravel.log");
    EXPECT_EQ(files[0]["path"], "storage/logs/laravel.log");
    EXPECT_EQ(files[0]["size"], 4);
    EXPECT_GT(files[0]["modifiedMs"].get<std::uint64_t>(), files[1]["modifiedMs"].get<std::uint64_t>());
    EXPECT_EQ(files[1]["path"], "wp-content/debug.log");
    EXPECT_EQ(daemon.call("GET", "/v1/sites/nope/log-files").status, 404);
}

TEST(DiscardedCopies, TheStartMovesCopiesADayOldToTheTrashAndKeepsNewerOnes) {
    TempFolder home;
    testing::write_file(home.path() / "discarded" / "old.php", "old");
    testing::write_file(home.path() / "discarded" / "new.php", "new");
    fs::last_write_time(home.path() / "discarded" / "old.php",
                        fs::file_time_type::clock::now() - std::chrono::hours(25));
    const auto trash = home.path() / "xdg" / "Trash";
    TestDaemon daemon(DaemonOptions{.home = home.path(), .env = {{"XDG_DATA_HOME", (home.path() / "xdg").string()}}});
    ASSERT_TRUE(daemon.healthy());
    EXPECT_TRUE(eventually([&] { return fs::exists(trash / "files" / "old.php"); }, 10s));
    EXPECT_TRUE(fs::exists(trash / "info" / "old.php.trashinfo"));
    EXPECT_FALSE(fs::exists(home.path() / "discarded" / "old.php"));
    EXPECT_TRUE(fs::exists(home.path() / "discarded" / "new.php"));
}

} // namespace
} // namespace wyvel::e2e
