#include "daemon/discarded_sweep.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace wyvel::daemon {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;
using namespace std::chrono_literals;

// Sets the path's own last-write time to `age` before now.
void age_by(const fs::path& path, std::chrono::seconds age) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto then = std::chrono::duration_cast<std::chrono::seconds>(now - age);
    timespec times[2] = {{then.count(), 0}, {then.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class DiscardedSweep : public TempFolderTest {
protected:
    std::size_t sweep() { return sweep_leftover_copies(discarded, leftover_age, trash); }
    fs::path discarded = dir / "discarded";
    fs::path trash = dir / "Trash";
};

TEST_F(DiscardedSweep, OnlyWhatIsADayOldGoesAndAnOldFolderGoesWhole) {
    write_file(discarded / "young.txt", "1");
    write_file(discarded / "old.txt", "2");
    write_file(discarded / "future.txt", "3");
    write_file(discarded / "batch" / "a.php", "4");
    write_file(discarded / "batch" / "b.php", "5");
    fs::create_symlink("/etc/hostname", discarded / "old-link");
    age_by(discarded / "young.txt", 23h + 59min);
    age_by(discarded / "old.txt", 24h + 1s);
    age_by(discarded / "future.txt", -1h);
    age_by(discarded / "batch", 48h);  // its files are new
    age_by(discarded / "old-link", 30h);

    EXPECT_EQ(sweep(), 4u);
    EXPECT_TRUE(fs::exists(discarded / "young.txt"));
    EXPECT_TRUE(fs::exists(discarded / "future.txt"));
    EXPECT_FALSE(fs::exists(discarded / "old.txt"));
    EXPECT_FALSE(fs::exists(discarded / "batch")) << "the emptied folder goes";
    EXPECT_TRUE(fs::exists(trash / "files" / "a.php"));
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "old-link"));
    EXPECT_TRUE(fs::exists("/etc/hostname")) << "a link's target is never touched";
    EXPECT_TRUE(fs::exists(discarded)) << "the folder itself stays";
}

TEST_F(DiscardedSweep, AMissingFolderOrOneThatIsALinkIsLeftAlone) {
    EXPECT_EQ(sweep(), 0u);
    write_file(dir / "elsewhere" / "keep.txt", "mine");
    age_by(dir / "elsewhere" / "keep.txt", 100h);
    fs::create_directory_symlink(dir / "elsewhere", discarded);
    EXPECT_EQ(sweep(), 0u);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep.txt"));
    EXPECT_FALSE(fs::exists(trash));
}

} // namespace
} // namespace wyvel::daemon
