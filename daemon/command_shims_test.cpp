#include "daemon/command_shims.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wyvel::daemon {
namespace {

namespace fs = std::filesystem;

class CommandShimsTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        fs::create_directory(dir / "bin");
    }
};

TEST_F(CommandShimsTest, ScriptsQuoteThePathAndPassEveryArgument) {
    EXPECT_EQ(shim_text("/opt/it's 100%/wyvel", "php"), "#!/bin/sh\nexec '/opt/it'\\''s 100%/wyvel' php \"$@\"\n");
    EXPECT_EQ(shim_text("/usr/bin/wyvel", ""), "#!/bin/sh\nexec '/usr/bin/wyvel' \"$@\"\n");

    // A stand-in client that prints its arguments, under a path sh would otherwise split or expand.
    auto folder = dir / "my $HOME `x`";
    fs::create_directory(folder);
    auto client = folder / "wyvel";
    std::ofstream(client) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n";
    fs::permissions(client, fs::perms(0755));
    write_command_shims(dir, client);
    auto out = dir / "out";
    auto command = "'" + (dir / "bin" / "php").string() + "' 'a b' '*' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(wyvel::testing::read_file(out), "[php][a b][*]");
}

TEST_F(CommandShimsTest, WritesExecutableShimsAndOnlyRewritesChangedOnes) {
    write_command_shims(dir, "/usr/lib/quenlo/wyvel");
    for (auto name : {"php", "composer", "sendmail", "wyvel"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "bin" / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
    }
    EXPECT_EQ(wyvel::testing::read_file(dir / "bin" / "composer"), shim_text("/usr/lib/quenlo/wyvel", "composer"));

    struct stat before {};
    ::stat((dir / "bin" / "php").c_str(), &before);
    std::ofstream(dir / "bin" / "wyvel") << "edited";
    write_command_shims(dir, "/usr/lib/quenlo/wyvel");
    struct stat after {};
    ::stat((dir / "bin" / "php").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);  // unchanged, not replaced
    EXPECT_EQ(wyvel::testing::read_file(dir / "bin" / "wyvel"), shim_text("/usr/lib/quenlo/wyvel", ""));
}

TEST_F(CommandShimsTest, MissingBinFolderFailsEachShimQuietly) {
    fs::remove(dir / "bin");
    write_command_shims(dir, "/usr/bin/wyvel");
    EXPECT_FALSE(fs::exists(dir / "bin"));
}

} // namespace
} // namespace wyvel::daemon
