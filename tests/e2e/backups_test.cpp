// Databases of real MariaDB and PostgreSQL servers through the API: listed, created, backed up,
// restored over changed rows with a safety backup first, dropped only after a backup, and backed
// up by the daily schedule, which prunes old backups but never a database's newest. A dump that
// reaches another database is refused before anything changes; copies keep their rows; the
// client route answers a command line that really connects.
#include "core/backups/database_copy.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

bool packages_present() {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-dump",
                                "/usr/lib/postgresql/15/bin/initdb", "/usr/lib/postgresql/15/bin/pg_dump",
                                "/usr/bin/mariadb", "/usr/bin/psql"}) {
        if (!fs::exists(program)) return false;
    }
    return true;
}

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        if (!packages_present()) GTEST_SKIP() << "the MariaDB and PostgreSQL packages are not installed";
    }

    void start_daemon(std::map<std::string, std::optional<std::string>> env = {}) {
        daemon.emplace(DaemonOptions{.env = std::move(env), .unprivileged = true});
        ASSERT_TRUE(daemon->healthy());
    }

    Answer call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return daemon->call(method, path, body.is_null() ? "" : body.dump());
    }

    json ok_json(const std::string& method, const std::string& path, const json& body = nullptr) {
        auto answer = call(method, path, body);
        EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
        return answer.status == 200 ? json::parse(answer.body) : json();
    }

    void add_and_wait(const std::string& kind) {
        auto answer = call("POST", "/v1/services", json{{"kind", kind}, {"port", free_loopback_port()}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        for (int i = 0; i < 600; ++i) {
            auto state = ok_json("GET", "/v1/state");
            for (const auto& s : state["services"]) {
                if (s["id"] == kind && s["state"] == "running") {
                    ports[kind] = s["port"].get<int>();
                    return;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        FAIL() << kind << " never ran";
    }

    // The service's job once it has ended.
    json wait_for_job(const std::string& service) {
        json job;
        for (int i = 0; i < 600; ++i) {
            const auto view = ok_json("GET", "/v1/backups");
            for (const auto& j : view["jobs"]) {
                if (j["service"] == service) job = j;
            }
            if (job.is_object() && job["state"] != "running") return job;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the job of " << service << " never ended: " << job.dump(2);
        return job;
    }

    // The backups of one database, newest first.
    json backups_of(const std::string& service, const std::string& database) {
        const auto view = ok_json("GET", "/v1/backups");
        for (const auto& s : view["services"]) {
            if (s["id"] != service) continue;
            for (const auto& d : s["databases"]) {
                if (d["name"] == database) return d["backups"];
            }
        }
        return json::array();
    }

    // SQL through the server's own client as root over TCP; its output.
    std::string sql(const std::string& service, const std::string& database, const std::string& statement) {
        std::vector<std::string> argv;
        if (service == "mariadb") {
            argv = {"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(ports[service]), "-u", "root", "-N",
                    "-B", database, "-e", statement};
        } else {
            argv = {"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(ports[service]), "-U", "root", "-d",
                    database, "-v", "ON_ERROR_STOP=1", "-tA", "-c", statement};
        }
        Child c({argv, {}});
        EXPECT_EQ(c.wait(60s), 0) << statement << ": " << c.err();
        return c.out();
    }

    std::optional<TestDaemon> daemon;
    std::map<std::string, int> ports;
};

// The bodies are read in their array forms too; a read that fails answers before any handler runs.
TEST(BackupRequests, ArrayFormsReachTheHandlers) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto settings = daemon.call("POST", "/v1/backups/settings", R"([false,"04:30",3])");
    ASSERT_EQ(settings.status, 200) << settings.body;
    const auto view = json::parse(daemon.call("GET", "/v1/backups").body);
    EXPECT_EQ(view["settings"]["time"], "04:30");
    EXPECT_EQ(view["settings"]["keepDays"], 3);

    auto empty = daemon.call("POST", "/v1/backups/restore", "[]");
    EXPECT_EQ(empty.status, 422);
    EXPECT_EQ(json::parse(empty.body)["error"],
              "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct RestoreBody with 2 "
              "elements at line 1 column 2");
    auto named = daemon.call("POST", "/v1/backups/restore", R"(["mariadb/shop/none.sql.gz"])");
    EXPECT_NE(named.status, 422) << named.body;
    EXPECT_NE(named.status, 200) << named.body;

    // With no database service running there is nothing to back up, and a bad name is refused first.
    const std::pair<std::string, std::string> runs[] = {
        {"{}", "No database service is running. Start MySQL, MariaDB, PostgreSQL or MongoDB in Services first."},
        {R"({"service":"nope","database":".x"})", ".x isn't a database name"},
        {R"({"service":"nope"})", "There's no service called nope"},
    };
    for (const auto& [body, text] : runs) {
        auto run = daemon.call("POST", "/v1/backups/run", body);
        EXPECT_EQ(run.status, 400) << body;
        EXPECT_EQ(json::parse(run.body)["error"], text) << body;
    }
}

// Switching backups on counts every database service as backed up now, those not added yet too, and
// keeps the times already recorded; the other kinds get no entry.
TEST(BackupSettings, SwitchingOnRecordsEveryDatabaseServiceAsBackedUpNow) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    TempFolder folder;
    testing::write_file(folder.path() / ".wyvel-backups.json", R"({"mariadb": 5})");
    const json settings = {{"enabled", true}, {"time", "03:00"}, {"keepDays", 7}, {"folder", folder.path().string()}};
    auto saved = daemon.call("POST", "/v1/backups/settings", settings.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;

    const auto last_run = json::parse(testing::read_file(folder.path() / ".wyvel-backups.json"));
    EXPECT_EQ(last_run["mariadb"], 5);
    for (const char* id : {"mysql", "postgres", "mongodb"}) {
        ASSERT_TRUE(last_run.contains(id)) << id << " missing from " << last_run.dump();
        EXPECT_GT(last_run[id].get<std::uint64_t>(), 1'700'000'000'000u) << id;
    }
    EXPECT_EQ(last_run.size(), 4u) << last_run.dump();
}

// The backups view goes out with every object's members by name, its nested records included.
TEST(BackupRequests, TheViewListsItsMembersByName) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    TempFolder folder;
    testing::write_file(folder.path() / ".wyvel-backups.json", R"({"mariadb": 5})");
    const json settings = {{"enabled", true}, {"time", "03:00"}, {"keepDays", 7}, {"folder", folder.path().string()},
                           {"skip", {"mariadb/shop"}}};
    ASSERT_EQ(daemon.call("POST", "/v1/backups/settings", settings.dump()).status, 200);
    const auto body = daemon.call("GET", "/v1/backups").body;
    const auto view = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"displayFolder", "folder", "jobs", "lastRunAtMs", "nextRunAtMs", "services",
                                              "settings"}));
    keys.clear();
    for (const auto& [key, value] : view["settings"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "folder", "keepDays", "skip", "time"}));
}

// A database asked for on a stopped service whose start fails before anything runs (MongoDB, which
// this computer can't run) is answered with why the start failed, not after a minute's wait.
TEST(DatabaseCreation, AStartThatFailsIsAnsweredWithItsReason) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto created = daemon.call("POST", "/v1/databases", R"({"service":"mongodb","name":"shop"})");
    EXPECT_EQ(created.status, 400) << created.body;
    const auto text = json::parse(created.body)["error"].get<std::string>();
    EXPECT_TRUE(text.starts_with("MongoDB 8.0 didn't start. MongoDB 8.0 can't run here: ")) << text;
    EXPECT_TRUE(text.ends_with(". Its log is in Logs (service:mongodb).")) << text;
    EXPECT_EQ(text.find(".. "), std::string::npos) << text;
}

// Of two services on the port a site's .env names, one that is set up (here: a data folder from an
// earlier start) wins over one that only has the exact engine; neither runs, so neither is on.
TEST(DatabaseCreation, ASiteGetsTheServiceThatIsSetUpBeforeTheExactEngine) {
    TempFolder home;
    const auto port = std::to_string(free_loopback_port());
    fs::create_directories(home.path() / "services" / "mariadb" / "data");
    testing::write_file(home.path() / "Sites" / "shop" / ".env",
                        "DB_CONNECTION=mysql\nDB_PORT=" + port + "\nDB_DATABASE=shop\n");
    TestDaemon daemon(DaemonOptions{
        .home = home.path(),
        .config = fmt::format("[services.mysql]\nkind = \"mysql\"\nport = {0}\nenabled = false\n\n"
                              "[services.mariadb]\nkind = \"mariadb\"\nport = {0}\nenabled = false\n",
                              port)});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", (home.path() / "Sites").string()}}.dump()).status, 200);
    // Made there, or refused with the start's reason: either way the answer names the service.
    const auto made = daemon.call("POST", "/v1/databases", R"({"site":"shop"})");
    const auto body = json::parse(made.body);
    const std::string named = made.status == 200 ? body["service"].get<std::string>() : body["error"].get<std::string>();
    EXPECT_TRUE(named == "mariadb" || named.find("(service:mariadb)") != std::string::npos) << made.body;
}

TEST_F(Backups, DatabasesAreCreatedBackedUpRestoredAndDroppedOnlyAfterABackup) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add_and_wait("mariadb"));
    ASSERT_NO_FATAL_FAILURE(add_and_wait("postgres"));

    auto listed = ok_json("GET", "/v1/databases");
    ASSERT_EQ(listed.size(), 2u) << listed.dump(2);
    EXPECT_EQ(listed[0]["service"], "mariadb");
    EXPECT_EQ(listed[0]["engine"], "mariadb");
    EXPECT_EQ(listed[0]["running"], true);
    EXPECT_EQ(listed[0]["databases"], json::array()) << "the server's own databases are left out";
    EXPECT_EQ(listed[1]["engine"], "postgres");

    for (const std::string service : {"mariadb", "postgres"}) {
        SCOPED_TRACE(service);
        auto created = ok_json("POST", "/v1/databases", {{"service", service}, {"name", "shop"}});
        EXPECT_EQ(created["created"], true);
        EXPECT_NE(created["url"].get<std::string>().find("/shop"), std::string::npos) << created.dump();
        EXPECT_EQ(ok_json("POST", "/v1/databases", {{"service", service}, {"name", "shop"}})["created"], false);
        EXPECT_EQ(ok_json("GET", "/v1/databases?service=" + service)[0]["databases"], json::array({"shop"}));

        sql(service, "shop", "CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2);");
        ASSERT_EQ(ok_json("POST", "/v1/backups/run", {{"service", service}, {"database", "shop"}}), json({{"ok", true}}));
        auto job = wait_for_job(service);
        ASSERT_EQ(job["state"], "done") << job.dump(2);
        auto kept = backups_of(service, "shop");
        ASSERT_EQ(kept.size(), 1u);
        const std::string manual = kept[0]["id"];
        EXPECT_EQ(kept[0]["reason"], "manual");

        // Changes after the backup; the restore brings the rows back and keeps the changed state.
        sql(service, "shop", "DELETE FROM orders WHERE id = 1; INSERT INTO orders VALUES (3);");
        std::this_thread::sleep_for(1100ms); // the safety backup gets a name of its own second
        ASSERT_EQ(ok_json("POST", "/v1/backups/restore", {{"backup", manual}}), json({{"ok", true}}));
        job = wait_for_job(service);
        ASSERT_EQ(job["state"], "done") << job.dump(2);
        EXPECT_EQ(job["steps"][0]["state"], "done");
        EXPECT_EQ(sql(service, "shop", "SELECT id FROM orders ORDER BY id"), "1\n2\n");

        kept = backups_of(service, "shop");
        ASSERT_EQ(kept.size(), 2u) << kept.dump(2);
        EXPECT_EQ(kept[0]["reason"], "beforeRestore");
        ASSERT_EQ(ok_json("POST", "/v1/backups/restore", {{"backup", kept[0]["id"]}, {"into", "shop_before"}}),
                  json({{"ok", true}}));
        job = wait_for_job(service);
        ASSERT_EQ(job["state"], "done") << job.dump(2);
        EXPECT_EQ(sql(service, "shop_before", "SELECT id FROM orders ORDER BY id"), "2\n3\n");

        // Ids that would leave the backups folder name no backup.
        auto refused = call("POST", "/v1/backups/restore", {{"backup", service + "/../" + manual}});
        EXPECT_EQ(refused.status, 400) << refused.body;
    }

    // The servers' own databases are refused before any backup.
    for (auto [service, name] : {std::pair{"mariadb", "mysql"}, std::pair{"postgres", "postgres"}}) {
        auto refused = call("POST", "/v1/databases/drop", {{"service", service}, {"name", name}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(json::parse(refused.body)["error"],
                  std::string(name) + " belongs to the database server, so Quenlo leaves it alone.");
    }
    auto missing = call("POST", "/v1/databases/drop", {{"service", "postgres"}, {"name", "SHOP"}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(json::parse(missing.body)["error"], "There's no database named SHOP.");

    // MariaDB matches the name regardless of case, and drops only after its backup.
    auto dropped = ok_json("POST", "/v1/databases/drop", {{"service", "mariadb"}, {"name", "SHOP"}});
    EXPECT_EQ(dropped["name"], "shop");
    const std::string drop_backup = dropped["backup"];
    EXPECT_NE(drop_backup.find("-before-drop.mariadb.sql.gz"), std::string::npos) << drop_backup;
    EXPECT_EQ(ok_json("GET", "/v1/databases?service=mariadb")[0]["databases"], json::array({"shop_before"}));
    auto job = wait_for_job("mariadb");
    EXPECT_EQ(job["kind"], "drop");
    EXPECT_EQ(job["steps"][1]["state"], "done");
    ASSERT_EQ(ok_json("POST", "/v1/backups/restore", {{"backup", drop_backup}}), json({{"ok", true}}));
    EXPECT_EQ(wait_for_job("mariadb")["state"], "done");
    EXPECT_EQ(sql("mariadb", "shop", "SELECT id FROM orders ORDER BY id"), "1\n2\n");

    // Deleting: one backup by its id; an id outside the folder names none.
    EXPECT_EQ(ok_json("DELETE", "/v1/backups/" + drop_backup), json({{"ok", true}}));
    auto gone = call("DELETE", "/v1/backups/" + drop_backup);
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(json::parse(gone.body)["error"], "There's no backup " + drop_backup);
    EXPECT_EQ(call("DELETE", "/v1/backups/mariadb/shop/..%2F..%2Fconfig.toml").status, 400);
    EXPECT_TRUE(fs::exists(daemon->home() / "config.toml"));

    // Services, databases, backups and jobs go out with their members by name too: written again
    // from a value that sorts them, the answer is the same text.
    const auto body = call("GET", "/v1/backups").body;
    const auto view = json::parse(body);
    ASSERT_FALSE(view["services"][0]["databases"][0]["backups"].empty()) << body;
    ASSERT_FALSE(view["jobs"].empty()) << body;
    EXPECT_EQ(body, view.dump());
}

// Backing up a stopped database service starts it first; its job holds the service meanwhile.
TEST_F(Backups, AStoppedServiceIsStartedToBeBackedUp) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add_and_wait("mariadb"));
    ok_json("POST", "/v1/databases", {{"service", "mariadb"}, {"name", "shop"}});
    ok_json("POST", "/v1/services/mariadb/stop");
    bool stopped = false;
    for (int i = 0; i < 600 && !stopped; ++i) {
        stopped = true;
        const auto state = ok_json("GET", "/v1/state");
        for (const auto& s : state["services"])
            if (s["id"] == "mariadb" && s["state"] == "running") stopped = false;
        if (!stopped) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(stopped);

    ASSERT_EQ(ok_json("POST", "/v1/backups/run", {{"service", "mariadb"}}), json({{"ok", true}}));
    const auto starting = ok_json("GET", "/v1/backups");
    std::string label, title;
    for (const auto& s : starting["services"])
        if (s["id"] == "mariadb") label = s["label"];
    for (const auto& j : starting["jobs"])
        if (j["service"] == "mariadb") title = j["title"];
    EXPECT_EQ(title, "Starting " + label + " to back it up");
    auto again = call("POST", "/v1/backups/run", {{"service", "mariadb"}});
    EXPECT_EQ(again.status, 400);
    const auto refusal = json::parse(again.body)["error"].get<std::string>();
    EXPECT_TRUE(refusal == "mariadb is being backed up already. Try again when it's done." ||
                refusal == label + " is already backing up or restoring. Wait for it to finish.")
        << refusal;

    const auto job = wait_for_job("mariadb");
    EXPECT_EQ(job["state"], "done") << job.dump(2);
    EXPECT_EQ(job["title"], "Backing up " + label);
    ASSERT_EQ(job["steps"].size(), 1u) << job.dump(2);
    // The screen and the command line find a database's step by its name.
    EXPECT_EQ(job["steps"][0]["label"], "shop");
    EXPECT_EQ(job["steps"][0]["state"], "done");
    const auto shop = backups_of("mariadb", "shop");
    ASSERT_EQ(shop.size(), 1u) << shop.dump(2);
    EXPECT_EQ(shop[0]["reason"], "manual");

    // Stopped again, the service still shows its databases as there, with their backups.
    ok_json("POST", "/v1/services/mariadb/stop");
    json listed;
    for (int i = 0; i < 600 && listed.is_null(); ++i) {
        const auto view = ok_json("GET", "/v1/backups");
        for (const auto& s : view["services"])
            if (s["id"] == "mariadb" && s["running"] == false) listed = s["databases"];
        if (listed.is_null()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(listed.size(), 1u) << listed.dump(2);
    EXPECT_EQ(listed[0]["name"], "shop");
    EXPECT_EQ(listed[0]["exists"], true);
    EXPECT_EQ(listed[0]["backups"].size(), 1u);

    // A database asked for while it is stopped starts it, waits for it and is made.
    const auto made = ok_json("POST", "/v1/databases", {{"service", "mariadb"}, {"name", "blog"}});
    EXPECT_EQ(made["created"], true) << made.dump();
    EXPECT_EQ(made["name"], "blog") << made.dump();
}

// `wyvel backup now` and `restore` follow the daemon's job to its end and print each database once.
TEST_F(Backups, TheCommandLineFollowsABackupAndARestoreToTheirEnd) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add_and_wait("mariadb"));
    ok_json("POST", "/v1/databases", {{"service", "mariadb"}, {"name", "shop"}});
    sql("mariadb", "shop", "CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2);");
    auto wyvel = [&](std::vector<std::string> words) {
        words.insert(words.begin(), WYVEL_PATH);
        Child child({daemon->as_daemon_user(std::move(words)), {{"WYVEL_HOME", daemon->home().string()}}});
        EXPECT_EQ(child.wait(120s), 0) << child.err();
        return child.out();
    };
    const std::string backed_up = wyvel({"backup", "now", "mariadb", "shop"});
    EXPECT_TRUE(std::regex_match(backed_up, std::regex("Backing up\u2026\n  \u2713 shop [0-9]+ bytes\nDone\\.\n")))
        << backed_up;
    const auto kept = backups_of("mariadb", "shop");
    ASSERT_EQ(kept.size(), 1u) << kept.dump(2);

    const std::string listed = wyvel({"backup", "list"});
    EXPECT_NE(listed.find("\n  shop\n    "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" Manual          " + kept[0]["id"].get<std::string>() + "\n"), std::string::npos) << listed;

    const std::string restored = wyvel({"backup", "restore", kept[0]["id"], "--into", "shop_copy"});
    EXPECT_TRUE(restored.starts_with("Restoring\u2026\n")) << restored;
    EXPECT_TRUE(restored.ends_with("Done.\n")) << restored;
    EXPECT_EQ(sql("mariadb", "shop_copy", "SELECT COUNT(*) FROM orders;"), "2\n");
}

TEST_F(Backups, TheDailyRunBacksUpWhatIsNotSkippedAndPrunesOldBackups) {
    TempFolder home;
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_BACKUP_CHECK_MS", "300"}};
    daemon.emplace(DaemonOptions{.home = home.path(), .env = env, .unprivileged = true});
    ASSERT_TRUE(daemon->healthy());
    ASSERT_NO_FATAL_FAILURE(add_and_wait("mariadb"));
    ok_json("POST", "/v1/databases", {{"service", "mariadb"}, {"name", "shop"}});
    ok_json("POST", "/v1/databases", {{"service", "mariadb"}, {"name", "skipme"}});
    // Two old backups written as the daemon's user: the older goes, and the lone one of "gone"
    // stays as that database's newest.
    const auto folder = home.path() / "backups";
    Child make({daemon->as_daemon_user({"/bin/sh", "-c",
                                        "mkdir -p \"$0/mariadb/shop\" \"$0/mariadb/gone\" && "
                                        "echo old > \"$0/mariadb/shop/2020-01-01_000000-scheduled.mariadb.sql.gz\" && "
                                        "echo old > \"$0/mariadb/gone/2020-01-01_000000-scheduled.mariadb.sql.gz\"",
                                        folder.string()}),
                {}});
    ASSERT_EQ(make.wait(10s), 0) << make.err();

    // Turning backups on counts every database service as backed up now: no catch-up run.
    auto refused = call("POST", "/v1/backups/settings", {{"enabled", true}, {"time", "25:00"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"], "25:00 isn't a time of day. Use 24-hour time like 03:00.");
    ASSERT_EQ(ok_json("POST", "/v1/backups/settings",
                      {{"enabled", true}, {"time", "00:00"}, {"keepDays", 1}, {"skip", {"mariadb/skipme"}}}),
              json({{"ok", true}}));
    EXPECT_TRUE(ok_json("GET", "/v1/backups").contains("lastRunAtMs"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ok_json("GET", "/v1/backups")["jobs"], json::array());
    EXPECT_EQ(backups_of("mariadb", "shop").size(), 1u);

    // A day with no recorded run: the next daemon finds the daily run due at once. A last-run file
    // edited into something that isn't all times says nothing either, far-off entry and all.
    EXPECT_EQ(daemon->stop(120s), 0);
    daemon.reset();
    testing::write_file(folder / ".wyvel-backups.json", R"({"mariadb": 99999999999999, "note": "edited by hand"})");
    daemon.emplace(DaemonOptions{.home = home.path(), .env = env, .unprivileged = true});
    ASSERT_TRUE(daemon->healthy());
    json job;
    for (int i = 0; i < 600 && !job.is_object(); ++i) {
        const auto view = ok_json("GET", "/v1/backups");
        for (const auto& j : view["jobs"]) {
            if (j["service"] == "mariadb" && j["state"] != "running") job = j;
        }
        if (!job.is_object()) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(job.is_object()) << "the daily run never ran: " << ok_json("GET", "/v1/backups").dump(2);
    EXPECT_EQ(job["state"], "done") << job.dump(2);
    ASSERT_EQ(job["steps"].size(), 1u) << job.dump(2);
    EXPECT_EQ(job["steps"][0]["label"], "shop");

    auto shop = backups_of("mariadb", "shop");
    ASSERT_EQ(shop.size(), 1u) << shop.dump(2);
    EXPECT_EQ(shop[0]["reason"], "scheduled");
    EXPECT_EQ(backups_of("mariadb", "skipme"), json::array());
    EXPECT_EQ(backups_of("mariadb", "gone").size(), 1u);
    auto view = ok_json("GET", "/v1/backups");
    EXPECT_TRUE(view.contains("nextRunAtMs")) << view.dump(2);

    // The run is recorded: later checks that day leave the service alone.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(backups_of("mariadb", "shop").size(), 1u);
}

TEST_F(Backups, ADumpThatReachesFurtherIsRefusedCopiesKeepRowsAndTheClientCommandConnects) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add_and_wait("mariadb"));
    ASSERT_NO_FATAL_FAILURE(add_and_wait("postgres"));
    for (const std::string service : {"mariadb", "postgres"}) {
        ok_json("POST", "/v1/databases", {{"service", service}, {"name", "shop"}});
        sql(service, "shop", "CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2);");
    }

    // A backup whose second line switches to another database: refused on restore with the line
    // and advice, before the safety backup or anything else happens.
    const auto folder = daemon->home() / "backups";
    Child make({daemon->as_daemon_user({"/bin/sh", "-c",
                                        "mkdir -p \"$0/mariadb/shop\" && printf '%s\\n' 'DROP TABLE orders;' "
                                        "'USE `other`;' 'DROP TABLE orders;' | gzip > "
                                        "\"$0/mariadb/shop/2024-06-01_000000-manual.mariadb.sql.gz\"",
                                        folder.string()}),
                {}});
    ASSERT_EQ(make.wait(10s), 0) << make.err();
    ASSERT_EQ(ok_json("POST", "/v1/backups/restore", {{"backup", "mariadb/shop/2024-06-01_000000-manual.mariadb.sql.gz"}}),
              json({{"ok", true}}));
    auto job = wait_for_job("mariadb");
    EXPECT_EQ(job["state"], "failed") << job.dump(2);
    EXPECT_NE(job["error"].get<std::string>().find(
                  "Line 2 of the dump starts a statement with USE, which reaches another database, so Quenlo won't "
                  "restore it. Restore a backup of the one database, as Quenlo's own backups are."),
              std::string::npos)
        << job.dump(2);
    EXPECT_EQ(sql("mariadb", "shop", "SELECT id FROM orders ORDER BY id"), "1\n2\n");
    EXPECT_EQ(backups_of("mariadb", "shop").size(), 1u) << "no safety backup for a restore that never starts";
    // The state's service rows carry the newest backup's time, in the row's own member order.
    const auto state = nlohmann::ordered_json::parse(call("GET", "/v1/state").body);
    for (const auto& row : state["services"]) {
        if (row["id"] == "mariadb") {
            EXPECT_EQ(row["lastBackupAtMs"], 1717200000000) << row.dump();
            std::vector<std::string> keys;
            for (const auto& [key, value] : row.items()) keys.push_back(key);
            const auto at = std::find(keys.begin(), keys.end(), "lastBackupAtMs");
            ASSERT_NE(at, keys.end());
            for (const char* later : {"standardPortHolder", "extensions", "systemPrograms", "title"})
                EXPECT_EQ(std::find(keys.begin(), at, later), at) << later << " comes first: " << row.dump();
        } else if (row["id"] == "postgres") {
            EXPECT_FALSE(row.contains("lastBackupAtMs")) << row.dump();
        }
    }

    // Copies through a scratch folder, with the servers' own dump and restore clients.
    const std::map<std::string, std::pair<std::string, services::DatabaseEngine>> installs = {
        {"mariadb", {"/usr", services::DatabaseEngine::mariadb}},
        {"postgres", {"/usr/lib/postgresql/15", services::DatabaseEngine::postgres}}};
    for (const auto& [service, install] : installs) {
        SCOPED_TRACE(service);
        const backups::ServiceTarget target{install.first, static_cast<std::uint16_t>(ports[service]), install.second};
        TempFolder scratch_parent;
        const auto scratch = scratch_parent.path() / "work" / "copy";
        auto copied = backups::copy_database(target, "shop", "shop_copy", scratch);
        ASSERT_TRUE(copied.has_value()) << copied.error().text();
        EXPECT_EQ(sql(service, "shop_copy", "SELECT id FROM orders ORDER BY id"), "1\n2\n");
        EXPECT_FALSE(fs::exists(scratch)) << "the scratch folder goes when the copy ends";
        auto again = backups::copy_database(target, "shop", "shop_copy", scratch);
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().text(), "A database named shop_copy already exists. Choose another name.");
        auto missing = backups::copy_database(target, "nothing", "other", scratch);
        EXPECT_EQ(missing.error().text(), "There's no database named nothing.");
    }
    auto listed = ok_json("GET", "/v1/databases?service=postgres");
    EXPECT_EQ(listed[0]["databases"], json::array({"shop", "shop_copy"}));

    // The client route's command line runs as it is through sh and reaches the database.
    auto client = ok_json("GET", "/v1/services/mariadb/client?database=shop");
    const auto args = client["args"].get<std::vector<std::string>>();
    ASSERT_GE(args.size(), 4u) << client.dump(2);
    EXPECT_EQ(args[0], "--no-defaults");
    EXPECT_EQ(args.back(), "shop");
    Child run({{"/bin/sh", "-c", client["command"].get<std::string>() + " -N -B -e 'SELECT COUNT(*) FROM orders'"}, {}});
    EXPECT_EQ(run.wait(60s), 0) << run.err();
    EXPECT_EQ(run.out(), "2\n");
    auto pg = ok_json("GET", "/v1/services/postgres/client");
    EXPECT_EQ(pg["args"].back(), "postgres");
    EXPECT_EQ(pg["args"][0], "-h");

    const std::vector<std::tuple<std::string, int, std::string>> refusals = {
        {"/v1/services/nope/client", 400, "There's no service called nope"},
        {"/v1/services/mariadb/client?database=-x", 400, "-x isn't a database name"},
        {"/v1/services/mariadb/client?database=a&database=b", 400,
         "Failed to deserialize query string: duplicate field `database`"},
    };
    for (const auto& [path, status, text] : refusals) {
        auto answer = call("GET", path);
        EXPECT_EQ(answer.status, status) << path;
        EXPECT_EQ(json::parse(answer.body)["error"], text) << path;
    }

    // With both services on, only a site's .env can say which one a new database goes to.
    const auto parked = daemon->home() / "Sites";
    auto env_file = [&](const std::string& text) {
        Child write({daemon->as_daemon_user({"/bin/sh", "-c", "mkdir -p \"$0/my-shop\" && printf '%s' \"$1\" > \"$0/my-shop/.env\"",
                                             parked.string(), text}),
                     {}});
        EXPECT_EQ(write.wait(10s), 0) << write.err();
    };
    const auto pg_port = std::to_string(ports["postgres"]);
    env_file("DB_CONNECTION=pgsql\nDB_PORT=" + pg_port + "\nDB_DATABASE=shop\n");
    ASSERT_EQ(call("POST", "/v1/park", json{{"path", parked.string()}}).status, 200);
    struct Pick {
        std::string env;
        std::string service;
        std::string name;
        bool created;
    };
    const std::vector<Pick> picks = {
        {"DB_CONNECTION=pgsql\nDB_PORT=" + pg_port + "\nDB_DATABASE=shop\n", "postgres", "shop", false},
        {"DB_URL=mysql://127.0.0.1:" + std::to_string(ports["mariadb"]) + "/from_url\nDB_CONNECTION=pgsql\n", "mariadb",
         "from_url", true},
        // The URL is read as the framework reads it, a space in the password and all.
        {"DB_URL=postgresql://root:two words@127.0.0.1:" + pg_port + "/from_words\nDB_CONNECTION=mysql\n", "postgres",
         "from_words", true},
        // A name Quenlo can't use gives way to the site's own.
        {"DB_CONNECTION=pgsql\nDB_HOST=localhost\nDB_PORT=+" + pg_port + "\nDB_DATABASE=-bad\n", "postgres", "my_shop", true},
    };
    for (const auto& pick : picks) {
        env_file(pick.env);
        auto made = ok_json("POST", "/v1/databases", {{"site", "my-shop"}});
        EXPECT_EQ(made["service"], pick.service) << pick.env;
        EXPECT_EQ(made["name"], pick.name) << pick.env;
        EXPECT_EQ(made["created"], pick.created) << pick.env;
    }
    auto several = call("POST", "/v1/databases", {{"name", "x"}});
    EXPECT_EQ(json::parse(several.body)["error"], "Several database services are on (mariadb, postgres). Choose one with --service.");
}

} // namespace
} // namespace wyvel::e2e
