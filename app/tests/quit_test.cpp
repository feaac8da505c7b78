#include "app/quit.hpp"
#include "app/tests/stand_in.hpp"
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace wyvel;
using namespace wyvel::app;

namespace {

asio::awaitable<int> stop_all(std::filesystem::path endpoint) {
    co_await stop_all_before_quit(endpoint, std::chrono::milliseconds(300));
    co_return 0;
}

} // namespace

TEST(Quit, AHungDaemonDoesNotKeepTheAppFromExiting) {
    wyvel::testing::TempFolder folder;
    app::testing::StandIn daemon(folder / "run" / "wyveld.sock");
    daemon.hang("POST /v1/running/stop-all");
    const auto started = std::chrono::steady_clock::now();
    wyvel::testing::run(stop_all(folder / "run" / "wyveld.sock"));
    EXPECT_EQ(daemon.sent(), std::vector<std::string>{"POST /v1/running/stop-all"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the wait is bounded";
}

TEST(Quit, KeepRunningFollowsTheSettingAndDefaultsToKeeping) {
    wyvel::testing::TempFolder folder;
    ::setenv("WYVEL_HOME", folder.path().c_str(), 1);
    EXPECT_TRUE(keep_running_on_quit()) << "no config.toml";
    {
        std::ofstream(folder / "config.toml") << "[preferences]\nkeepRunningOnQuit = false\n";
    }
    EXPECT_FALSE(keep_running_on_quit());
    {
        std::ofstream(folder / "config.toml") << "not toml [";
    }
    EXPECT_TRUE(keep_running_on_quit()) << "unreadable settings keep everything running";
    ::unsetenv("WYVEL_HOME");
}
