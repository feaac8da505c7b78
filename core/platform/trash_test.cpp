#include "core/platform/trash.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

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

TEST_F(Trash, ACheckedMoveNamesWhyItRefusedAndLeavesThePathAlone) {
    write_file(dir / "kept.txt", "kept");
    struct Refusal {
        fs::path path;
        std::string reason;
    };
    const Refusal refusals[] = {
        // The checks run in order: a relative path to nothing is refused as relative.
        {"kept.txt", "the path isn't absolute"},
        {"gone", "the path isn't absolute"},
        {dir / "kept.txt" / "..", "the path doesn't end in a file or folder name"},
        {dir / "sub" / "", "the path doesn't end in a file or folder name"},
        {dir / "gone", "it doesn't exist"},
        {dir / "nowhere" / "gone", "it doesn't exist"},
    };
    for (const auto& r : refusals) EXPECT_EQ(move_to_recycle_bin(r.path, trash), r.reason) << r.path;
    EXPECT_EQ(read_file(dir / "kept.txt"), "kept");

    EXPECT_EQ(move_to_recycle_bin(dir / "kept.txt", trash), std::nullopt);
    EXPECT_EQ(read_file(trash / "files" / "kept.txt"), "kept");
}

TEST_F(Trash, ATrashOnAnotherFileSystemCantBeReached) {
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm) || ::access(shm.c_str(), W_OK) != 0) GTEST_SKIP() << "needs a writable /dev/shm";
    write_file(dir / "far.txt", "far");
    const auto other_trash = shm / ("wyvel-trash-test-" + std::to_string(::getpid()));
    EXPECT_EQ(move_to_recycle_bin(dir / "far.txt", other_trash), "it can't be reached");
    EXPECT_EQ(read_file(dir / "far.txt"), "far");
    fs::remove_all(other_trash);
}

} // namespace
} // namespace wyvel::platform
