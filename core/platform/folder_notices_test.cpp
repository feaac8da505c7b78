/*
 * Puts one FolderNotices through real file changes in a temporary folder. Folders are watched
 * first, then changed, and the ids that drain() reports are compared with those watch() handed
 * out. The steps share one watcher, so each expectation relies on the earlier drains having
 * emptied it.
 */
#include "core/platform/folder_notices.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

bool names(const FolderNotices::News& news, int id) { return std::ranges::find(news.ids, id) != news.ids.end(); }

class FolderNoticesTest : public TempFolderTest {};

TEST_F(FolderNoticesTest, ChangesInTheFolderAreNoticedOnceAndQuietFoldersSayNothing) {
    FolderNotices notices;
    ASSERT_TRUE(notices.ok());
    fs::create_directories(dir / "a" / "deep");
    fs::create_directories(dir / "b");
    const auto a = notices.watch(dir / "a");
    const auto b = notices.watch(dir / "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(notices.watch(dir / "a"), a) << "one id per folder";
    EXPECT_TRUE(notices.drain().ids.empty());
    EXPECT_FALSE(notices.pending());

    // Two writes before one drain have to come back as a single id, not one id per write.
    write_file(dir / "a" / "composer.json", "{}");
    write_file(dir / "a" / "composer.json", "{\"x\": 1}");
    EXPECT_TRUE(notices.pending()) << "a change is there to drain as soon as it is made";
    EXPECT_TRUE(notices.pending()) << "looking takes nothing away";
    auto news = notices.drain();
    EXPECT_EQ(news.ids, std::vector<int>{*a});
    EXPECT_FALSE(notices.pending());
    EXPECT_TRUE(notices.drain().ids.empty());

    // Only the folder's own entries count, not those of its sub-folders.
    write_file(dir / "a" / "deep" / "file", "x");
    EXPECT_TRUE(notices.drain().ids.empty());

    // Removing a watched folder has to report its id twice over: as changed in ids and as lost in
    // gone.
    fs::remove_all(dir / "b");
    news = notices.drain();
    EXPECT_TRUE(names(news, *b));
    EXPECT_EQ(news.gone, std::vector<int>{*b});
    EXPECT_FALSE(notices.watch(dir / "missing"));
}

} // namespace
} // namespace wyvel::platform
