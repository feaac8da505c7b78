#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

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
    const auto limits = [](const std::string& memory) {
        return nlohmann::json{{"memoryLimit", memory}, {"uploadMax", "64M"}, {"maxExecutionTime", 30}}.dump();
    };
    auto edited = slurp(file);
    if (auto at = edited.find("capture_dumps = true"); at != std::string::npos)
        edited.replace(at, std::string_view("capture_dumps = true").size(), "capture_dumps = false");
    else
        edited = "capture_dumps = false\n" + edited;
    std::ofstream(file, std::ios::trunc) << edited;
    ASSERT_EQ(d.call("POST", "/v1/php/settings", limits("256M")).status, 200);
    auto saved = slurp(file);
    EXPECT_NE(saved.find("capture_dumps = false"), std::string::npos) << saved;
    EXPECT_NE(saved.find("memoryLimit = \"256M\""), std::string::npos) << saved;
    EXPECT_EQ(nlohmann::json::parse(d.call("GET", "/v1/state").body)["dumpsCapturing"], false);

    std::ofstream(file, std::ios::trunc) << "php_version = [\n";
    ASSERT_EQ(d.call("POST", "/v1/php/settings", limits("1G")).status, 200);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(d.home()))
        if (entry.path().filename().string().starts_with("config.toml.bad-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), "php_version = [\n");
    saved = slurp(file);
    EXPECT_NE(saved.find("capture_dumps = false"), std::string::npos) << "the settings in force are saved: " << saved;
    EXPECT_NE(saved.find("memoryLimit = \"1G\""), std::string::npos) << saved;
    EXPECT_TRUE(d.process().wait_for_output("config.toml was edited and can't be read")) << d.process().out();
}

// A secrets file that doesn't read is kept aside under a new name, and the user is told where.
TEST(DaemonSettings, AnUnreadableSecretsFileIsSetAsideAndTheUserTold) {
    TempFolder work;
    const auto home = work.path() / "home";
    const std::pair<std::string, std::string> files[] = {
        {"webhooks.json", ""}, {"calls.json", "{\"values\": {}} x"}, {"sharing.json", "[\"a\", \"b\", \"c\", \"d\", \"e\"]"}};
    fs::create_directories(home / "secrets");
    for (const auto& [name, text] : files) std::ofstream(home / "secrets" / name, std::ios::binary) << text;
    TestDaemon d({.home = home});
    ASSERT_TRUE(d.healthy());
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
        EXPECT_FALSE(fs::exists(home / "secrets" / name)) << name;
        for (const auto& [file, text] : files) {
            if (file == name) {
                EXPECT_EQ(slurp(aside[0]), text);
            }
        }
        const auto said = std::find_if(items.begin(), items.end(), [&](const nlohmann::json& item) {
            return item["text"].get<std::string>().starts_with(start + aside[0].string() + ".");
        });
        EXPECT_TRUE(said != items.end()) << name << ": " << items.dump();
    }
}

TEST(DaemonEntry, StopsCleanlyOnSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        TestDaemon d({.wait_healthy = false});
        auto& p = d.process();
        ASSERT_TRUE(p.wait_for_output("wyveld starting")) << p.err();
        ASSERT_TRUE(p.wait_catching(sig));
        EXPECT_NE(p.out().find(" INFO wyveld: wyveld starting http="), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("home=" + d.home().string()), std::string::npos) << p.out();
        p.signal(sig);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_NE(p.out().find("wyveld stopping"), std::string::npos);
        EXPECT_EQ(p.out().find("DEBUG"), std::string::npos);
        EXPECT_EQ(p.err(), "");
    }
}

TEST(DaemonEntry, LogFilterFromEnvironment) {
    using S = std::optional<std::string>;
    struct Case {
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
        if (!c.debug_line.empty()) {
            EXPECT_NE(out.find(c.debug_line), std::string::npos) << out;
        }
    }
}

TEST(DaemonEntry, FailsWithoutDataDirectory) {
    TestDaemon d({.env = {{"WYVEL_HOME", std::nullopt}, {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}},
                  .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    EXPECT_EQ(d.process().err(), "Error: couldn't find a data directory; set WYVEL_HOME\n");
    EXPECT_EQ(d.process().out(), "");
}

TEST(DaemonEntry, FailsWhenSocketPathTooLong) {
    TempFolder home;
    std::string long_home = home.path().string() + "/" + std::string(90, 'h');
    std::string long_tmp = "/" + std::string(100, 't');
    TestDaemon d({.env = {{"WYVEL_HOME", long_home}, {"TMPDIR", long_tmp}}, .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    auto err = d.process().err();
    EXPECT_EQ(err.rfind("Error: socket path " + long_tmp + "/wyvel-", 0), 0u) << err;
    EXPECT_NE(err.find("/wyveld.sock is longer than 104 bytes\n"), std::string::npos) << err;
}

TEST(DaemonEntry, InvalidSettingsStopTheStart) {
    TestDaemon d({.config = "features = true\n", .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    auto err = d.process().err();
    EXPECT_EQ(err.rfind("Error: Couldn't start Quenlo\n\nCaused by:\n    config.toml is invalid:", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(d.socket()));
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
    EXPECT_FALSE(fs::exists(home.path() / "db" / "wyvel.db-wal")) << "the store was left open";
}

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
    fs::last_write_time(copy, day_old);
    bool remade = false;
    for (int i = 0; i < 100 && !remade; ++i) {
        std::this_thread::sleep_for(50ms);
        std::error_code ec;
        remade = fs::last_write_time(copy, ec) > day_old + std::chrono::hours(24);
    }
    EXPECT_TRUE(remade) << p.out();

    ASSERT_TRUE(p.wait_catching(SIGINT));
    p.signal(SIGINT);
    ASSERT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(p.out().find("WARN wyvel::store"), std::string::npos) << p.out();
    Child check({{"/usr/bin/sqlite3", copy.string(), "PRAGMA quick_check;"}, {}});
    EXPECT_EQ(check.wait(), 0);
    EXPECT_EQ(check.out(), "ok\n");
}

} // namespace
} // namespace wyvel::e2e
