#include "core/engine/engine_folders.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::engine {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::write_file;

class EngineFoldersTest : public TempFolderTest {};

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
