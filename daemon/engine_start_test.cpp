#include "daemon/engine_start.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/store/store_handle.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wyvel::daemon {
namespace {

namespace fs = std::filesystem;
using EngineStart = wyvel::testing::TempFolderTest;

TEST_F(EngineStart, StartDropsRemovedSiteVariablesFromTheFileAndNotifies) {
    std::ofstream(dir / "config.toml") << "[sites.b.env]\nPATH = \"/bin\"\n[sites.a.env]\nWYVEL_X = \"1\"\nGOOD = \"1\"\n";
    auto started = engine_start(dir);
    ASSERT_TRUE(started) << started.error().text();
    std::stringstream saved;
    saved << std::ifstream(dir / "config.toml").rdbuf();
    EXPECT_EQ(saved.str().find("PATH"), std::string::npos) << saved.str();
    EXPECT_EQ(saved.str().find("WYVEL_X"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("GOOD"), std::string::npos) << saved.str();

    auto items = notifications_of(**started)->list.items();
    std::vector<std::string> env_keys;
    for (const auto& n : items) {
        if (n.text.find("environment variables") != std::string::npos) env_keys.push_back(n.site.value_or(""));
    }
    EXPECT_EQ(env_keys.size(), 2u);
    if (store_of(**started)) store::close_store(*store_of(**started));
}

TEST_F(EngineStart, StartClearsTemporaryFilesOfWritesThatNeverFinished) {
    // A process id that no longer runs: a child that has ended and been reaped.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const auto dead = std::to_string(gone);
    const auto self = std::to_string(::getpid());

    const auto deep = dir / "generated" / "octane" / "shop";
    fs::create_directories(deep);
    // A link out of the data folder is not followed.
    wyvel::testing::TempFolder outside;
    const fs::path elsewhere = outside.path();
    fs::create_directory_symlink(elsewhere, dir / "generated" / "linked");

    const std::vector<fs::path> stale = {dir / (".config.toml." + dead + "-0.tmp"),
                                         dir / (".config.toml." + self + "-7.tmp"),
                                         deep / (".Caddyfile." + dead + "-12.tmp")};
    const std::vector<fs::path> kept = {dir / ".config.toml.1-0.tmp",  // pid 1 runs
                                        dir / ".config.toml.tmp", dir / "notes.1-2.tmp",
                                        dir / (".x." + dead + "a-3.tmp"),
                                        elsewhere / (".x." + dead + "-1.tmp")};
    for (const auto& path : stale) std::ofstream(path) << "half";
    for (const auto& path : kept) std::ofstream(path) << "keep";

    auto started = engine_start(dir);
    ASSERT_TRUE(started) << started.error().text();
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    if (store_of(**started)) store::close_store(*store_of(**started));
}

} // namespace
} // namespace wyvel::daemon
