#include "core/engine/engine_folders.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::engine {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::write_file;

class EngineFoldersTest : public TempFolderTest {};

TEST_F(EngineFoldersTest, MakesEveryFolderAndNamesTheOneThatFails) {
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

TEST_F(EngineFoldersTest, TheRunFolderIsPrivateAndNeverALink) {
    std::filesystem::create_directories(dir / "home" / "run");
    std::filesystem::permissions(dir / "home" / "run", std::filesystem::perms(0777));
    ASSERT_TRUE(create_engine_folders(dir / "home"));
    EXPECT_EQ(mode_of(dir / "home" / "run"), 0700u);

    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "linked" / "run");
    auto refused = create_engine_folders(dir / "linked");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().path, (dir / "linked" / "run").string());
}

TEST_F(EngineFoldersTest, SecretsBecomePrivate) {
    EXPECT_TRUE(make_secrets_private(dir).empty());  // no secrets folder: nothing to do
    std::filesystem::create_directory(dir / "secrets");
    write_file(dir / "secrets" / "webhooks.json", "{}");
    std::filesystem::permissions(dir / "secrets", std::filesystem::perms(0755));
    std::filesystem::permissions(dir / "secrets" / "webhooks.json", std::filesystem::perms(0644));
    EXPECT_TRUE(make_secrets_private(dir).empty());
    EXPECT_EQ(mode_of(dir / "secrets"), 0700u);
    EXPECT_EQ(mode_of(dir / "secrets" / "webhooks.json"), 0600u);
}

TEST_F(EngineFoldersTest, UvFromPathFirstThenBin) {
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "a" / "uv");  // a folder named uv doesn't count
    write_file(dir / "b" / "uv", "");
    write_file(dir / "bin" / "uv", "");
    const auto path = (dir / "a").string() + "::" + (dir / "b").string();
    EXPECT_EQ(find_uv_program(path, dir / "bin"), dir / "b" / "uv");
    EXPECT_EQ(find_uv_program((dir / "a").string(), dir / "bin"), dir / "bin" / "uv");
    EXPECT_EQ(find_uv_program("", dir / "nothing"), std::nullopt);
}

TEST_F(EngineFoldersTest, ScratchFolderOfAWorkspaceIsOnlyNamed) {
    EXPECT_EQ(scratch_workspace_folder(dir, "shop-feature"), dir / "scratch" / "workspace-shop-feature");
    EXPECT_EQ(scratch_workspace_folder(dir, ""), dir / "scratch" / "workspace-");
    EXPECT_FALSE(std::filesystem::exists(dir / "scratch"));
}

} // namespace
} // namespace wyvel::engine
