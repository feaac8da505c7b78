/*
 * Runs folder creation against real temporary folders, once to the end and then with one obstacle
 * at a time: a file in a folder's place, a run folder open to everyone, and a link. The temporary
 * path must be short enough for `run` to stay inside the data folder, or the run folder checks
 * would look in the wrong place.
 */
#include "core/client/data_folders.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::client {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::write_file;

class DataFoldersTest : public TempFolderTest {};

TEST_F(DataFoldersTest, MakesEveryFolderAndNamesTheOneThatFails) {
    ASSERT_TRUE(create_engine_folders(dir / "home"));
    for (auto name : {"ca", "certs", "runtimes", "bin", "services", "logs", "generated"}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir / "home" / name)) << name;
    }
    std::filesystem::create_directory(dir / "other2");
    write_file(dir / "other2" / "certs", "a file where a folder belongs");
    auto failed = create_engine_folders(dir / "other2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, config::ConfigError::Kind::io);
    EXPECT_EQ(failed.error().path, (dir / "other2" / "certs").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "other2" / "runtimes"));  // later folders not attempted
}

TEST_F(DataFoldersTest, TheRunFolderIsPrivateAndNeverALink) {
    std::filesystem::create_directories(dir / "home" / "run");
    // Set explicitly because the umask would trim the mode at creation. The folder already exists,
    // so only the later chmod can bring it to 0700.
    std::filesystem::permissions(dir / "home" / "run", std::filesystem::perms(0777));
    ASSERT_TRUE(create_engine_folders(dir / "home"));
    EXPECT_EQ(mode_of(dir / "home" / "run"), 0700u);

    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "linked");
    // The target is a real folder of the same user, so following the link would pass every check;
    // only looking at the link itself gets it refused.
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked" / "run");
    auto refused = create_engine_folders(dir / "linked");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().path, (dir / "linked" / "run").string());
}

} // namespace
} // namespace wyvel::client
