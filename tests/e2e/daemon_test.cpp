/*
 * Runs the daemon as a process of its own and judges it from outside: by exit status, output, HTTP
 * answers and the files in its home folder. What a start should find, such as a broken config or
 * an aged database, is written before the TestDaemon is constructed, because that launches the
 * process. Tests that hand one TempFolder to two daemons in turn stop the first before changing
 * its files, so the second starts on exactly what was left. Where a signal ends the daemon, the
 * test first waits until the process catches it. The database is prepared and read with the
 * sqlite3 program, and tests that need it are skipped where it isn't installed.
 */
#include "core/store/schema.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

// Binary mode keeps the bytes as they are, so a file set aside can be compared exactly with what
// was planted. A file that can't be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The user edits config.toml while the daemon runs; the next change through the API keeps it.
TEST(DaemonSettings, AHandEditOfTheFileIsKeptAndAnInvalidOneIsSetAside) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto file = d.home() / "config.toml";
    // Only the memory limit varies between the two calls, so the saved file shows which of them
    // wrote it.
    const auto limits = [](const std::string& memory) {
        return nlohmann::json{{"memoryLimit", memory}, {"uploadMax", "64M"}, {"maxExecutionTime", 30}}.dump();
    };
    auto edited = slurp(file);
    // The key may or may not be in the file the daemon wrote. When it is missing it goes in front,
    // not at the end, because in TOML a key after a table header belongs to that table.
    if (auto at = edited.find("capture_dumps = true"); at != std::string::npos)
        edited.replace(at, std::string_view("capture_dumps = true").size(), "capture_dumps = false");
    else
        edited = "capture_dumps = false\n" + edited;
    // The unnamed stream closes at the end of the statement, so the edit is on disk before the
    // next request is sent.
    std::ofstream(file, std::ios::trunc) << edited;
    ASSERT_EQ(d.call("POST", "/v1/php/settings", limits("256M")).status, 200);
    auto saved = slurp(file);
    EXPECT_NE(saved.find("capture_dumps = false"), std::string::npos) << saved;
    EXPECT_NE(saved.find("memoryLimit = \"256M\""), std::string::npos) << saved;
    // Keeping the text isn't enough: the running daemon must also have taken the edited value into
    // force.
    EXPECT_EQ(nlohmann::json::parse(d.call("GET", "/v1/state").body)["dumpsCapturing"], false);

    // An array that is never closed is a syntax error, and truncating removes both earlier
    // settings. If they appear in the file again, they came from the daemon's memory.
    std::ofstream(file, std::ios::trunc) << "php_version = [\n";
    ASSERT_EQ(d.call("POST", "/v1/php/settings", limits("1G")).status, 200);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(d.home()))
        if (entry.path().filename().string().starts_with("config.toml.bad-")) aside.push_back(entry.path());
    // Exactly one: the daemon picks the end of the name, so the folder is searched by prefix, and
    // a second copy would fail here.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), "php_version = [\n");
    saved = slurp(file);
    EXPECT_NE(saved.find("capture_dumps = false"), std::string::npos) << "the settings in force are saved: " << saved;
    EXPECT_NE(saved.find("memoryLimit = \"1G\""), std::string::npos) << saved;
    EXPECT_TRUE(d.process().wait_for_output("config.toml was edited and can't be read")) << d.process().out();
}

// A secrets file that doesn't read is kept aside under a new name, and the user is told where.
TEST(DaemonSettings, AnUnreadableSecretsFileIsSetAsideAndTheUserTold) {
    // Declared before the daemon, so it is destroyed after it and the home folder lasts as long as
    // the process.
    TempFolder work;
    const auto home = work.path() / "home";
    // Three ways to be unreadable: no content at all, a complete JSON object with text after it,
    // and well-formed JSON that is refused all the same.
    const std::pair<std::string, std::string> files[] = {
        {"webhooks.json", ""}, {"calls.json", "{\"values\": {}} x"}, {"sharing.json", "[\"a\", \"b\", \"c\", \"d\", \"e\"]"}};
    fs::create_directories(home / "secrets");
    for (const auto& [name, text] : files) std::ofstream(home / "secrets" / name, std::ios::binary) << text;
    TestDaemon d({.home = home});
    ASSERT_TRUE(d.healthy());
    // Read once, without polling, so the notices must already be filed when the daemon reports
    // itself healthy.
    const auto items = nlohmann::json::parse(d.call("GET", "/v1/notifications").body)["items"];
    const std::pair<std::string, std::string> told[] = {
        {"webhooks.json", "Webhook signing secrets couldn't be read and were reset. The old file is kept at "},
        {"calls.json", "The secret values of your calls' environments couldn't be read and were reset. The old file is kept at "},
        {"sharing.json", "Sharing settings couldn't be read and were reset. The old file is kept at "}};
    for (const auto& [name, start] : told) {
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(home / "secrets"))
            if (entry.path().filename().string().starts_with(name + ".unreadable-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << name;
        // The old name stays free: the reset doesn't write a new file in its place during the
        // start.
        EXPECT_FALSE(fs::exists(home / "secrets" / name)) << name;
        for (const auto& [file, text] : files) {
            if (file == name) {
                EXPECT_EQ(slurp(aside[0]), text);
            }
        }
        // The notice must carry the full path of the file found on disk, ending included, so that
        // the user can go straight to it.
        const auto said = std::find_if(items.begin(), items.end(), [&](const nlohmann::json& item) {
            return item["text"].get<std::string>().starts_with(start + aside[0].string() + ".");
        });
        EXPECT_TRUE(said != items.end()) << name << ": " << items.dump();
    }
}

// Both signals must lead to the same orderly end: status 0, a stopping line and nothing on
// standard error.
TEST(DaemonEntry, StopsCleanlyOnSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        TestDaemon d({.wait_healthy = false});
        auto& p = d.process();
        ASSERT_TRUE(p.wait_for_output("wyveld starting")) << p.err();
        // Until the handler is installed a signal has its default effect and kills the process,
        // which would not give exit status 0. The starting line alone doesn't prove the handler is
        // there.
        ASSERT_TRUE(p.wait_catching(sig));
        EXPECT_NE(p.out().find(" INFO wyveld: wyveld starting http="), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("home=" + d.home().string()), std::string::npos) << p.out();
        p.signal(sig);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_NE(p.out().find("wyveld stopping"), std::string::npos);
        // With no filter set, the log stays above debug level.
        EXPECT_EQ(p.out().find("DEBUG"), std::string::npos);
        EXPECT_EQ(p.err(), "");
    }
}

// Each row starts a daemon with one filter and checks which lines get through. A filter that can't
// be parsed doesn't stop the start: the starting line still shows and debug lines don't.
TEST(DaemonEntry, LogFilterFromEnvironment) {
    using S = std::optional<std::string>;
    struct Case {
        // An empty optional means the daemon starts without that variable. Every row has to give a
        // filter, because the failure messages dereference it.
        S filter, launchd;
        bool starting_shown, debug_shown;
        std::string debug_line;
    };
    Case cases[] = {
        {"not a filter!", std::nullopt, true, false, ""},
        {"debug", std::nullopt, true, true, "launchd=false"},
        {"wyveld=debug", "", true, true, "launchd=true"}, // set but empty counts as set
        {"warn", "1", false, false, ""},
    };
    for (const auto& c : cases) {
        TestDaemon d({.env = {{"WYVEL_LOG", c.filter}, {"WYVEL_LAUNCHD", c.launchd}}, .wait_healthy = false});
        auto& p = d.process();
        // Under "warn" nothing is logged, so readiness is the installed signal handler.
        ASSERT_TRUE(p.wait_catching(SIGINT));
        p.signal(SIGINT);
        ASSERT_EQ(p.wait(), 0) << *c.filter << p.err();
        auto out = p.out();
        EXPECT_EQ(out.find("wyveld starting") != std::string::npos, c.starting_shown) << *c.filter << out;
        EXPECT_EQ(out.find("DEBUG") != std::string::npos, c.debug_shown) << *c.filter << out;
        // Rows that expect no debug output leave this text empty, and there is nothing more to
        // look for.
        if (!c.debug_line.empty()) {
            EXPECT_NE(out.find(c.debug_line), std::string::npos) << out;
        }
    }
}

// The three variables are removed together, so the daemon has nothing to derive a folder from and
// must end by itself with status 1.
TEST(DaemonEntry, FailsWithoutDataDirectory) {
    TestDaemon d({.env = {{"WYVEL_HOME", std::nullopt}, {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}},
                  .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    EXPECT_EQ(d.process().err(), "Error: couldn't find a data directory; set WYVEL_HOME\n");
    // The failure comes before the first log line, so standard output stays empty.
    EXPECT_EQ(d.process().out(), "");
}

// The error must name the path that was refused, which here lies under TMPDIR.
TEST(DaemonEntry, FailsWhenSocketPathTooLong) {
    TempFolder home;
    std::string long_home = home.path().string() + "/" + std::string(90, 'h');
    // The slash and 100 letters make 101 bytes, and "/wyvel-" brings the path to 108, past the
    // limit of 104 before the socket's own name is added.
    std::string long_tmp = "/" + std::string(100, 't');
    TestDaemon d({.env = {{"WYVEL_HOME", long_home}, {"TMPDIR", long_tmp}}, .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    auto err = d.process().err();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // What follows "wyvel-" is left open.
    EXPECT_EQ(err.rfind("Error: socket path " + long_tmp + "/wyvel-", 0), 0u) << err;
    EXPECT_NE(err.find("/wyveld.sock is longer than 104 bytes\n"), std::string::npos) << err;
}

// One case has a value of the wrong type at the top level, the other an unknown name inside a
// table. Names are case-sensitive: the lower-case form of the same provider is accepted when a
// webhook is created further down.
TEST(DaemonEntry, InvalidSettingsStopTheStart) {
    // Wherever the wrong value stands, a webhook's definition included.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"features = true\n", "TOML parse error"},
        {"[webhooks.wh-1]\nprovider = \"Stripe\"\n", "webhooks.wh-1.provider: unknown variant `Stripe`, expected one of"},
    };
    for (const auto& [config, says] : cases) {
        TestDaemon d({.config = std::string(config), .wait_healthy = false});
        EXPECT_EQ(d.process().wait(), 1);
        auto err = d.process().err();
        // Only the beginning is compared, which leaves the rest of the parser's message free to
        // change.
        EXPECT_EQ(err.rfind("Error: Couldn't start Quenlo\n\nCaused by:\n    config.toml is invalid: " + std::string(says), 0), 0u)
            << err;
        // The start must fail without leaving a socket file that a client could take for a running
        // daemon.
        EXPECT_FALSE(fs::exists(d.socket()));
    }
}

// The store opens while the authority is read; an authority that can't be read still ends the
// start, with the store it opened meanwhile closed.
TEST(DaemonEntry, ADamagedAuthorityStopsTheStartAndClosesTheStore) {
    TempFolder home;
    wyvel::testing::write_file(home.path() / "ca" / "wyvel-ca.pem", "not a certificate\n");
    wyvel::testing::write_file(home.path() / "ca" / "wyvel-ca.key", "not a key\n");
    TestDaemon d({.home = home.path(), .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    auto err = d.process().err();
    EXPECT_EQ(err.rfind("Error: Couldn't start Quenlo\n", 0), 0u) << err;
    EXPECT_NE(err.find("no readable private key"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(d.socket()));
    // SQLite deletes the -wal file when the last connection to a database closes cleanly, so one
    // still here means the process ended with the store open.
    EXPECT_FALSE(fs::exists(home.path() / "db" / "wyvel.db-wal")) << "the store was left open";
}

// The file is examined only after the daemon has gone, so the result shows what a normal stop
// leaves on disk.
TEST(DaemonEntry, OpensTheStoreAndClosesItCleanly) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_catching(SIGINT));
    d.process().signal(SIGINT);
    ASSERT_EQ(d.process().wait(), 0) << d.process().err();
    auto db = d.home() / "db" / "wyvel.db";
    ASSERT_TRUE(fs::exists(db));
    Child check({{"/usr/bin/sqlite3", db.string(), "PRAGMA user_version; PRAGMA journal_mode; PRAGMA quick_check;"}, {}});
    EXPECT_EQ(check.wait(), 0);
    EXPECT_EQ(check.out(), "13\nwal\nok\n");
}

// Covers both reasons for making the copy: there is none yet, and the one there is more than a day
// old.
TEST(DaemonEntry, KeepsTheDatabasesDailyCopyWhileItRuns) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    // Cycles of 50 ms: the copy is looked at every half second instead of every ten minutes.
    TestDaemon d({.env = {{"WYVEL_STORE_UPKEEP_CYCLE_MS", "50"}}});
    ASSERT_TRUE(d.healthy());
    auto& p = d.process();
    const auto copy = d.home() / "db" / "wyvel.db.bak-daily";
    // Missing at start, so the first cycle makes it.
    ASSERT_TRUE(p.wait_for_output("saved the database's daily copy")) << p.out() << p.err();
    ASSERT_TRUE(fs::exists(copy));

    // A day old: the next retention cycle makes it again.
    const auto day_old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    // Setting the time back 25 hours puts the copy past the one-day mark without waiting for it.
    fs::last_write_time(copy, day_old);
    bool remade = false;
    // 100 waits of 50 ms give 5 seconds, enough for about ten looks at the copy.
    for (int i = 0; i < 100 && !remade; ++i) {
        std::this_thread::sleep_for(50ms);
        std::error_code ec;
        // The limit is 25 - 24 = 1 hour ago: the aged copy falls well before it and a new one
        // after it. If the file is missing at that moment, this overload returns the earliest
        // possible time instead of throwing, and the loop goes on.
        remade = fs::last_write_time(copy, ec) > day_old + std::chrono::hours(24);
    }
    EXPECT_TRUE(remade) << p.out();

    ASSERT_TRUE(p.wait_catching(SIGINT));
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.out().find("WARN wyvel::store"), std::string::npos) << p.out();
    // The copy has to be a sound database in its own right, so it is opened alone.
    Child check({{"/usr/bin/sqlite3", copy.string(), "PRAGMA quick_check;"}, {}});
    EXPECT_EQ(check.wait(), 0);
    EXPECT_EQ(check.out(), "ok\n");
}

// What an earlier run left past its keeping time goes in the first upkeep of the next start,
// and what is still kept stays.
TEST(DaemonEntry, TheFirstUpkeepClearsOutWhatIsNoLongerKept) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempFolder home;
    std::string webhook;
    {
        // The first daemon creates the tables and a genuine delivery, so the rows added later go
        // into a real schema.
        TestDaemon first({.home = home.path()});
        ASSERT_TRUE(first.healthy());
        auto made = first.call("POST", "/v1/webhooks", R"({"provider": "stripe", "name": "pay"})");
        ASSERT_EQ(made.status, 200) << made.body;
        webhook = nlohmann::json::parse(made.body)["id"];
        ASSERT_EQ(first.call("POST", "/v1/webhooks/" + webhook + "/send", R"({"body": "{}"})").status, 200);
        // The daemon must have ended before sqlite3 writes to the same database and the second
        // start reads it.
        ASSERT_EQ(first.stop(), 0);
    }
    const auto db = home.path() / "db";
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The LL suffix makes the product 64-bit: 400 days are 34,560,000,000 ms, more than a 32-bit
    // int holds.
    const auto days_ago = [now](int days) { return std::to_string(now - days * 86'400'000LL); };
    const std::string stale_picture(64, 'b'), fresh_picture(64, 'c');
    // The file names match the note_images rows below, so the upkeep can be checked on the table
    // and the folder together.
    for (const auto& name : {stale_picture, fresh_picture}) std::ofstream(db / "note-images" / (name + ".png")) << "png";
    // Ages lie on both sides of the keeping times: chats of 100 and 10 days, pictures of 8 and 6.
    // The meeting of 40 days loses only its transcript, the one of 400 days goes entirely, and the
    // one without an end is closed. The only delivery is made 30 days old.
    const std::string rows =
        "INSERT INTO chats (id, title, tainted, created_ms, updated_ms) VALUES ('old', 'Old', 0, " + days_ago(100) +
        ", " + days_ago(100) + "), ('recent', 'Recent', 0, " + days_ago(10) + ", " + days_ago(10) + ");"
        "INSERT INTO meetings (id, title, started_ms, ended_ms, ended_reason) VALUES ('said', 'Said', " +
        days_ago(40) + ", " + days_ago(40) + ", 'stopped'), ('ancient', 'Ancient', " + days_ago(400) + ", " +
        days_ago(400) + ", 'stopped'), ('open', 'Left open', " + days_ago(1) + ", NULL, NULL);"
        "INSERT INTO meeting_segments VALUES ('said', 1, 'you', 0, 1, 'words');"
        "INSERT INTO note_images VALUES ('" + stale_picture + ".png', 'image/png', 3, 1, " + days_ago(8) + "), ('" +
        fresh_picture + ".png', 'image/png', 3, 1, " + days_ago(6) + ");"
        "UPDATE deliveries SET received_ms = " + days_ago(30) + ";";
    Child put({{"/usr/bin/sqlite3", (db / "wyvel.db").string(), rows}, {}});
    ASSERT_EQ(put.wait(), 0) << put.err();

    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    auto& p = d.process();
    // The counts matter as much as the lines: a 2 would mean that something still kept was taken
    // as well.
    EXPECT_TRUE(p.wait_for_output("closed meetings left open count=1")) << p.out();
    EXPECT_TRUE(p.wait_for_output("cleared out old meeting notes transcripts=1 meetings=1")) << p.out();
    EXPECT_TRUE(p.wait_for_output("removed pictures no note shows removed=1")) << p.out();
    EXPECT_TRUE(p.wait_for_output("cleared out old webhook deliveries removed=1")) << p.out();

    const auto chats = nlohmann::json::parse(d.call("GET", "/v1/ai/chats").body);
    ASSERT_EQ(chats.size(), 1u) << chats;
    EXPECT_EQ(chats[0]["id"], "recent");
    std::map<std::string, nlohmann::json> meetings;
    // Indexed by id, so the checks don't depend on the order of the list.
    for (const auto& m : nlohmann::json::parse(d.call("GET", "/v1/meetings").body)) meetings[m["id"]] = m;
    EXPECT_FALSE(meetings.contains("ancient"));
    ASSERT_TRUE(meetings.contains("open") && meetings.contains("said"));
    EXPECT_EQ(meetings["open"]["endedReason"], "app_quit");
    const auto said = nlohmann::json::parse(d.call("GET", "/v1/meetings/said").body);
    // The meeting itself is still served; only its words are gone.
    EXPECT_TRUE(said["segments"].empty()) << said;
    EXPECT_FALSE(fs::exists(db / "note-images" / (stale_picture + ".png")));
    EXPECT_TRUE(fs::exists(db / "note-images" / (fresh_picture + ".png")));
    const auto webhooks = nlohmann::json::parse(d.call("GET", "/v1/webhooks").body);
    // The webhook outlives its deliveries.
    EXPECT_EQ(webhooks.at(0)["deliveries"], 0) << webhooks;
}

// Runs one script and returns what it printed, final newline included. EXPECT is used because
// ASSERT can't return from a function with a value; a failed run is recorded and the test goes on.
std::string sqlite(const fs::path& db, const std::string& sql) {
    Child run({{"/usr/bin/sqlite3", db.string(), sql}, {}});
    EXPECT_EQ(run.wait(), 0) << run.err();
    return run.out();
}

// The start-up notices, once the first of them is filed.
std::string notification_texts(const TestDaemon& d) {
    std::string texts;
    eventually(
        [&] {
            // Each attempt starts empty, so texts from an earlier one aren't added twice. If no
            // notice arrives within 10 seconds the result is empty, and the caller's search fails.
            texts.clear();
            const auto answer = nlohmann::json::parse(d.call("GET", "/v1/notifications").body);
            for (const auto& item : answer["items"]) texts += item["text"].get<std::string>() + "\n";
            return !texts.empty();
        },
        10s);
    return texts;
}

// A file of an older version is copied beside itself before it changes, then brought up to date
// with what it held.
TEST(DaemonEntry, AnOlderStoreIsCopiedThenBroughtUpToDate) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempFolder home;
    const auto db = home.path() / "db" / "wyvel.db";
    fs::create_directories(db.parent_path());
    // The application id marks the file as the daemon's own. Without it a file that holds tables
    // is refused, as the test of unusable stores shows.
    std::string older = "PRAGMA journal_mode = WAL; PRAGMA application_id = 1366784374;";
    // The first seven migrations, run in order, build the schema that user_version = 7 claims at
    // the end of the script. Both numbers have to agree, or the upgrade would start from the wrong
    // step.
    for (std::size_t entry = 0; entry < 7; ++entry) older += std::string(store::migration_texts()[entry]);
    older += "INSERT INTO task_lists (site, agents, next_id) VALUES ('@general', 1, 3);"
             "INSERT INTO tasks (site, id, title, done, position, done_by, done_at_ms, created_ms) VALUES "
             "('@general', '1', 'Written', 1, 0, 'you', 4102444800000, 4102444700000), "
             "('@general', '2', 'Waiting', 0, 1, NULL, NULL, 4102444600000);"
             "PRAGMA user_version = 7;";
    sqlite(db, older);

    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    // The copy still says 7, so it was taken before the upgrade touched the file.
    EXPECT_EQ(sqlite(db.string() + ".bak-v7", "PRAGMA user_version;"), "7\n");
    EXPECT_EQ(sqlite(db, "PRAGMA user_version;"), "13\n");
    const auto board = nlohmann::json::parse(d.call("GET", "/v1/sites/@general/tasks").body);
    ASSERT_EQ(board["tasks"].size(), 2u) << board;
    EXPECT_EQ(board["tasks"][0]["status"], "done");
    // The finished task takes its time from done_at_ms, 4102444800000, and not from created_ms,
    // which is 4102444700000.
    EXPECT_EQ(board["tasks"][0]["updatedMs"], 4102444800000);
    EXPECT_EQ(board["tasks"][1]["status"], "todo");
    // The list was stored with next_id 3, so numbering continues after tasks 1 and 2 instead of
    // starting again.
    EXPECT_EQ(nlohmann::json::parse(d.call("POST", "/v1/sites/@general/tasks", R"({"title": "Next"})").body)["id"], "3");
}

// A damaged file is moved aside and its daily copy restored; one that is damaged too gives way to
// a new database. Either way the user is told where the old file went.
TEST(DaemonEntry, ADamagedStoreIsMovedAsideAndTheUserTold) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempFolder home;
    const auto folder = home.path() / "db";
    {
        TestDaemon first({.home = home.path()});
        ASSERT_TRUE(first.healthy());
        // The copy must exist before the task is added. That puts the task after the copy, and its
        // absence later proves that the copy was what came back.
        ASSERT_TRUE(first.process().wait_for_output("saved the database's daily copy"));
        ASSERT_EQ(first.call("POST", "/v1/sites/@general/tasks", R"({"title": "In the copy? No: after it"})").status, 200);
        ASSERT_EQ(first.stop(), 0);
    }
    // Overwrites the whole file with 8192 letters, so not even SQLite's file header is left.
    const auto damage = [&](const fs::path& file) { std::ofstream(file, std::ios::trunc) << std::string(8192, 'x'); };
    const auto moved_files = [&] {
        int n = 0;
        // The daemon chooses the rest of the name, so moved files are counted by their prefix.
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with("wyvel.db.corrupt-") && e.is_regular_file()) ++n;
        return n;
    };
    damage(folder / "wyvel.db");
    {
        TestDaemon restored({.home = home.path()});
        ASSERT_TRUE(restored.healthy());
        EXPECT_EQ(moved_files(), 1);
        const auto texts = notification_texts(restored);
        EXPECT_NE(texts.find("Quenlo's database was damaged, so it was moved to " + (folder / "wyvel.db.corrupt-").string()),
                  std::string::npos) << texts;
        EXPECT_NE(texts.find("and its daily copy restored. Webhook deliveries and tasks from after that copy are only in the moved file."),
                  std::string::npos) << texts;
        // No tasks: the one added after the copy is only in the moved file, just as the notice
        // says.
        EXPECT_EQ(nlohmann::json::parse(restored.call("GET", "/v1/sites/@general/tasks").body)["tasks"].size(), 0u);
        ASSERT_EQ(restored.stop(), 0);
    }
    damage(folder / "wyvel.db");
    // With the copy spoiled too there is nothing to restore, which forces the new database.
    damage(folder / "wyvel.db.bak-daily");
    TestDaemon fresh({.home = home.path()});
    ASSERT_TRUE(fresh.healthy());
    const auto texts = notification_texts(fresh);
    EXPECT_NE(texts.find("and a new one started. Webhook deliveries, tasks and terminal details from before are only in the moved file."),
              std::string::npos) << texts;
    // The new file carries the current schema version, not just an empty database.
    EXPECT_EQ(sqlite(folder / "wyvel.db", "PRAGMA user_version; PRAGMA quick_check;"), "13\nok\n");
    EXPECT_EQ(fresh.call("POST", "/v1/sites/@general/tasks", R"({"title": "Fresh"})").status, 200);
}

// A file the daemon can't use leaves it running without its database, and says what still works.
TEST(DaemonEntry, AStoreItCannotUseIsNamedInANotice) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    // Both notices end with the same sentences, so they are kept once and appended to each case.
    const std::string until = "Until then, webhook deliveries are kept in memory until Quenlo restarts, tasks and terminals "
                              "use their files, and the Monitor keeps only what it sees while Quenlo runs.";
    struct Case {
        std::string sql;
        std::string text;
    };
    // The first file has a table but no application id, so it belongs to something else. The
    // second has the right id but version 14, one above the 13 this daemon writes.
    const Case cases[] = {
        {"CREATE TABLE mine (a);", " isn't Quenlo's database. Move it aside to start fresh. " + until},
        {"PRAGMA application_id = 1366784374; PRAGMA user_version = 14;",
         "This data was written by a newer Quenlo. Update Quenlo, or move wyvel.db aside to start fresh. " + until},
    };
    for (const auto& c : cases) {
        TempFolder home;
        const auto db = home.path() / "db" / "wyvel.db";
        fs::create_directories(db.parent_path());
        sqlite(db, c.sql);
        TestDaemon d({.home = home.path()});
        ASSERT_TRUE(d.healthy());
        const auto texts = notification_texts(d);
        EXPECT_NE(texts.find(c.text), std::string::npos) << texts;
        // Without a database, adding a task still succeeds and is kept in a JSON file under the
        // home folder.
        EXPECT_EQ(d.call("POST", "/v1/sites/@general/tasks", R"({"title": "In a file"})").status, 200);
        EXPECT_TRUE(fs::exists(home.path() / "tasks" / "@general.json"));
        // The refused file must be left as it was: 14 stays 14, and the other never set a version,
        // so SQLite reports 0. The expected value is chosen by looking for "14" in the script, so
        // a new case mustn't contain those digits by chance.
        EXPECT_EQ(sqlite(db, "PRAGMA user_version;"), c.sql.contains("14") ? "14\n" : "0\n");
    }
}

} // namespace
} // namespace wyvel::e2e
