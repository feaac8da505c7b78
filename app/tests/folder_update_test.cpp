#include "app/install/folder_update.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

using namespace wyvel::app;
using wyvel::testing::read_file;
using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;
namespace fs = std::filesystem;

namespace {
void program(const fs::path& path, const char* text) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
}
} // namespace

using FolderUpdate = TempFolderTest;

TEST_F(FolderUpdate, OnlyAMarkedWritableFolderIsReplaceable) {
    program(dir / "app" / "quenlo_app", "old");
    EXPECT_EQ(replaceable_app_folder(dir / "app" / "quenlo_app"), std::nullopt);  // a build: no marker
    write_file(dir / "app" / std::string(folder_marker), "");
    EXPECT_EQ(replaceable_app_folder(dir / "app" / "quenlo_app"), dir / "app");
    EXPECT_EQ(replaceable_app_folder("quenlo_app"), std::nullopt);
    if (::geteuid() != 0) {  // root may write anywhere
        fs::permissions(dir / "app", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(replaceable_app_folder(dir / "app" / "quenlo_app"), std::nullopt);  // a package's folder
        fs::permissions(dir / "app", fs::perms::owner_all);
    }
}

TEST_F(FolderUpdate, FindsTheProgramsAtTheTopOrInTheOneFolder) {
    program(dir / "flat" / "quenlo_app", "x");
    program(dir / "nested" / "quenlo-0.21.0" / "quenlo_app", "x");
    write_file(dir / "two" / "a" / "quenlo_app", "x");
    write_file(dir / "two" / "b" / "other", "x");
    write_file(dir / "plain" / "quenlo_app", "not runnable");
    EXPECT_EQ(unpacked_app_root(dir / "flat"), dir / "flat");
    EXPECT_EQ(unpacked_app_root(dir / "nested"), dir / "nested" / "quenlo-0.21.0");
    EXPECT_EQ(unpacked_app_root(dir / "two"), std::nullopt);
    EXPECT_EQ(unpacked_app_root(dir / "plain"), std::nullopt);
}

TEST_F(FolderUpdate, TheNewBuildTakesTheOldOnesPlaceMarkedAndTheOldIsGone) {
    program(dir / "app" / "quenlo_app", "old");
    write_file(dir / "app" / std::string(folder_marker), "");
    program(dir / ".incoming" / "quenlo_app", "new");
    ASSERT_TRUE(swap_app_folder(dir / ".incoming", dir / "app"));
    EXPECT_EQ(read_file(dir / "app" / "quenlo_app"), "new");
    EXPECT_TRUE(fs::exists(dir / "app" / std::string(folder_marker)));
    EXPECT_FALSE(fs::exists(dir / ".incoming"));
    auto missing = swap_app_folder(dir / "nothing", dir / "app");
    ASSERT_FALSE(missing);
    EXPECT_EQ(read_file(dir / "app" / "quenlo_app"), "new");
}
