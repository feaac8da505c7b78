#include "core/platform/trash.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::platform {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

class Trash : public TempFolderTest {
protected:
    fs::path trash = dir / "Trash";
};

TEST_F(Trash, FilesFoldersAndLinksMoveWithARecordOfWhereTheyWere) {
    write_file(dir / "a file.txt", "one");
    write_file(dir / "folder" / "inner.txt", "two");
    fs::create_symlink(dir / "folder", dir / "link");

    ASSERT_TRUE(move_to_trash(dir / "a file.txt", trash));
    ASSERT_TRUE(move_to_trash(dir / "folder", trash));
    ASSERT_TRUE(move_to_trash(dir / "link", trash));

    EXPECT_FALSE(fs::exists(dir / "a file.txt"));
    EXPECT_EQ(read_file(trash / "files" / "a file.txt"), "one");
    EXPECT_EQ(read_file(trash / "files" / "folder" / "inner.txt"), "two");
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "link")) << "the link itself moves, not what it leads to";
    const auto info = read_file(trash / "info" / "a file.txt.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (dir / "a%20file.txt").string() + "\nDeletionDate="))
        << info;
}

TEST_F(Trash, ASecondItemOfTheSameNameGetsANumberAndAMissingOneLeavesNoRecord) {
    write_file(dir / "one" / "x.log", "first");
    write_file(dir / "two" / "x.log", "second");
    ASSERT_TRUE(move_to_trash(dir / "one" / "x.log", trash));
    ASSERT_TRUE(move_to_trash(dir / "two" / "x.log", trash));
    EXPECT_EQ(read_file(trash / "files" / "x.log"), "first");
    EXPECT_EQ(read_file(trash / "files" / "x.log 2"), "second");

    EXPECT_FALSE(move_to_trash(dir / "gone", trash));
    EXPECT_FALSE(fs::exists(trash / "info" / "gone.trashinfo"));
}

} // namespace
} // namespace wyvel::platform
