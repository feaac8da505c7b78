#include "tests/e2e/child.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace wyvel::e2e {
namespace {

ChildOptions daemon_with(std::map<std::string, std::optional<std::string>> env) {
    return {{WYVELD_PATH}, std::move(env)};
}

TEST(DaemonEntry, StopsCleanlyOnSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        TempDir home;
        Child d(daemon_with({{"WYVEL_HOME", home.path().string()}, {"WYVEL_LOG", std::nullopt}}));
        ASSERT_TRUE(d.wait_for_output("wyveld starting")) << d.err();
        ASSERT_TRUE(d.wait_catching(sig));
        EXPECT_NE(d.out().find(" INFO wyveld: wyveld starting http="), std::string::npos) << d.out();
        EXPECT_NE(d.out().find("home=" + home.path().string()), std::string::npos) << d.out();
        d.signal(sig);
        EXPECT_EQ(d.wait(), 0) << d.err();
        EXPECT_NE(d.out().find("wyveld stopping"), std::string::npos);
        EXPECT_EQ(d.out().find("DEBUG"), std::string::npos);
        EXPECT_EQ(d.err(), "");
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
        TempDir home;
        Child d(daemon_with({{"WYVEL_HOME", home.path().string()}, {"WYVEL_LOG", c.filter}, {"WYVEL_LAUNCHD", c.launchd}}));
        // Under "warn" nothing is logged, so readiness is the installed signal handler.
        ASSERT_TRUE(d.wait_catching(SIGINT));
        d.signal(SIGINT);
        ASSERT_EQ(d.wait(), 0) << *c.filter << d.err();
        auto out = d.out();
        EXPECT_EQ(out.find("wyveld starting") != std::string::npos, c.starting_shown) << *c.filter << out;
        EXPECT_EQ(out.find("DEBUG") != std::string::npos, c.debug_shown) << *c.filter << out;
        if (!c.debug_line.empty()) {
            EXPECT_NE(out.find(c.debug_line), std::string::npos) << out;
        }
    }
}

TEST(DaemonEntry, FailsWithoutDataDirectory) {
    Child d(daemon_with({{"WYVEL_HOME", std::nullopt}, {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}));
    EXPECT_EQ(d.wait(), 1);
    EXPECT_EQ(d.err(), "Error: couldn't find a data directory; set WYVEL_HOME\n");
    EXPECT_EQ(d.out(), "");
}

TEST(DaemonEntry, FailsWhenSocketPathTooLong) {
    TempDir home;
    std::string long_home = home.path().string() + "/" + std::string(90, 'h');
    std::string long_tmp = "/" + std::string(100, 't');
    Child d(daemon_with({{"WYVEL_HOME", long_home}, {"TMPDIR", long_tmp}}));
    EXPECT_EQ(d.wait(), 1);
    auto err = d.err();
    EXPECT_EQ(err.rfind("Error: socket path " + long_tmp + "/wyvel-", 0), 0u) << err;
    EXPECT_NE(err.find("/wyveld.sock is longer than 104 bytes\n"), std::string::npos) << err;
}

} // namespace
} // namespace wyvel::e2e

namespace wyvel::e2e {
namespace {

TEST(DaemonEntry, InvalidSettingsStopTheStart) {
    TempDir home;
    std::ofstream(home.path() / "config.toml") << "features = true\n";
    Child d({{WYVELD_PATH}, {{"WYVEL_HOME", home.path().string()}}});
    EXPECT_EQ(d.wait(), 1);
    auto err = d.err();
    EXPECT_EQ(err.rfind("Error: Couldn't start Quenlo\n\nCaused by:\n    config.toml is invalid:", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(home.path() / "run" / "wyveld.sock"));
}

} // namespace
} // namespace wyvel::e2e

namespace wyvel::e2e {
namespace {

TEST(DaemonEntry, OpensTheStoreAndClosesItCleanly) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempDir home;
    Child d({{WYVELD_PATH}, {{"WYVEL_HOME", home.path().string()}}});
    ASSERT_TRUE(d.wait_for_output("api listening")) << d.out() << d.err();
    ASSERT_TRUE(d.wait_catching(SIGINT));
    d.signal(SIGINT);
    ASSERT_EQ(d.wait(), 0) << d.err();
    auto db = home.path() / "db" / "wyvel.db";
    ASSERT_TRUE(fs::exists(db));
    Child check({{"/usr/bin/sqlite3", db.string(), "PRAGMA user_version; PRAGMA journal_mode; PRAGMA quick_check;"}, {}});
    EXPECT_EQ(check.wait(), 0);
    EXPECT_EQ(check.out(), "13\nwal\nok\n");
}

} // namespace
} // namespace wyvel::e2e
