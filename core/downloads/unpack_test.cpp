/*
 * Writes small archives into a temporary folder, unpacks them and checks the files and errors that
 * come out. The parameterized tests run once each for zip, tar.gz and tar.xz through the fixture's
 * `archive` and `unpack` helpers. Where the formats report failures differently, a test branches
 * on the parameter. The last test stands apart and takes the awaitable route.
 */
#include "core/downloads/unpack.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wyvel::downloads {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFormat;
using testing::EntryType;
using testing::TestEntry;

using wyvel::testing::read_file;

class UnpackTest : public ::testing::TestWithParam<ArchiveFormat> {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        dir_ = temp_.path();
        // Neither folder exists yet, so each unpack also has to create the parents. With this
        // depth, an entry "../escaped" would land in "out", where the test for hostile entries
        // looks for it.
        dest_ = dir_ / "out" / "deeper";
    }

    // The file name has no extension, so nothing can tell the format from it.
    fs::path archive(const std::vector<TestEntry>& entries) {
        fs::path path = dir_ / "archive";
        testing::write_test_archive(path, GetParam(), entries);
        return path;
    }

    // tar.xz goes through the tar.gz function as well, since that one recognizes the compression
    // from the data.
    InstallResult<void> unpack(const fs::path& path, const UnpackLimits& limits = {}) {
        return GetParam() == ArchiveFormat::zip ? unpack_zip_now(path, dest_, limits)
                                                : unpack_tar_gz_now(path, dest_, limits);
    }

    fs::path dir_;
    fs::path dest_;
};

TEST_P(UnpackTest, KeepsTheTreeAndTheExecutableBits) {
    auto path = archive({
        {"mailpit-1.0/", "", EntryType::folder, 0755},
        {"mailpit-1.0/bin/mailpit", "#!/bin/sh\n", EntryType::file, 04777},
        {"mailpit-1.0/README", "read me", EntryType::file, 0644},
        {"mailpit-1.0/bin/link", "mailpit", EntryType::symlink, 0777},
    });
    // The second round unpacks over the files and the link of the first, which must succeed as
    // well.
    for (int round = 0; round < 2; ++round) {
        auto done = unpack(path);
        ASSERT_TRUE(done) << done.error().text();
    }
    const fs::path program = dest_ / "mailpit-1.0" / "bin" / "mailpit";
    EXPECT_EQ(read_file(program), "#!/bin/sh\n");
    const auto perms = fs::status(program).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    // Set-id and world-writable bits never come out of a download.
    EXPECT_EQ(perms & (fs::perms::set_uid | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(read_file(dest_ / "mailpit-1.0" / "README"), "read me");
    EXPECT_EQ(fs::read_symlink(dest_ / "mailpit-1.0" / "bin" / "link"), "mailpit");
}

TEST_P(UnpackTest, EntriesLeadingOutsideAreRefused) {
    // Three names that escape by "..", by ".." after a folder, and by an absolute path, then two
    // links whose targets are above the folder or absolute.
    const std::vector<std::vector<TestEntry>> hostile = {
        {{"../escaped", "x"}},
        {{"ok/../../escaped", "x"}},
        {{"/tmp/escaped-absolute", "x"}},
        {{"link", "../..", EntryType::symlink, 0777}},
        {{"sub/link", "/etc", EntryType::symlink, 0777}},
    };
    for (const auto& entries : hostile) {
        auto path = archive(entries);
        auto done = unpack(path);
        ASSERT_FALSE(done) << entries[0].name;
        if (GetParam() == ArchiveFormat::zip) {
            EXPECT_EQ(done.error().kind, InstallErrorKind::unavailable);
            EXPECT_TRUE(done.error().text().starts_with(path.string() + ": ")) << done.error().text();
        } else {
            EXPECT_EQ(done.error().kind, InstallErrorKind::io);
            EXPECT_EQ(done.error().path, dest_);
        }
        EXPECT_TRUE(done.error().text().ends_with("leads outside the folder")) << done.error().text();
        // The refusal has to come before anything is written, so neither the escaped files nor the
        // link may exist.
        EXPECT_FALSE(fs::exists(dir_ / "out" / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/escaped-absolute"));
        EXPECT_FALSE(fs::exists(dest_ / "link"));
    }
}

TEST_P(UnpackTest, LimitsOnEntriesAndSizeHold) {
    auto path = archive({{"a", "12345"}, {"b", "12345"}, {"c", "12345"}});
    // Each call sets the other limit high enough that only one can be the cause.
    auto too_many = unpack(path, UnpackLimits{.max_entries = 2, .max_total_bytes = 1000});
    ASSERT_FALSE(too_many);
    EXPECT_TRUE(too_many.error().text().ends_with("the archive holds more than 2 entries")) << too_many.error().text();
    // The files add up to 5, 10 and then 15 bytes, so the third one passes the limit of 12.
    auto too_big = unpack(path, UnpackLimits{.max_entries = 10, .max_total_bytes = 12});
    ASSERT_FALSE(too_big);
    EXPECT_TRUE(too_big.error().text().ends_with("the archive unpacks to more than 12 bytes")) << too_big.error().text();
}

TEST_P(UnpackTest, BrokenAndMissingArchivesNameTheRightPath) {
    const fs::path missing = dir_ / "missing";
    auto gone = unpack(missing);
    ASSERT_FALSE(gone);
    // Opening the file fails before the format matters, so zip reports Io at the archive's path
    // here too.
    EXPECT_EQ(gone.error().kind, InstallErrorKind::io);
    EXPECT_EQ(gone.error().path, missing);
    EXPECT_TRUE(fs::is_directory(dest_)) << "the folder is made first";

    const fs::path junk = dir_ / "junk";
    // The file opens normally and fails once libarchive looks at its contents, which gives the
    // format's own kind of error.
    std::ofstream(junk) << "this is not an archive at all, just some text that goes on for a while";
    auto broken = unpack(junk);
    ASSERT_FALSE(broken);
    if (GetParam() == ArchiveFormat::zip) {
        EXPECT_EQ(broken.error().kind, InstallErrorKind::unavailable);
        EXPECT_TRUE(broken.error().text().starts_with(junk.string() + ": ")) << broken.error().text();
    } else {
        EXPECT_EQ(broken.error().kind, InstallErrorKind::io);
        EXPECT_EQ(broken.error().path, dest_);
    }
}

// Supplies the test name suffix, which googletest requires to be unique and made of letters,
// digits and underscores.
std::string format_name(const ::testing::TestParamInfo<ArchiveFormat>& info) {
    switch (info.param) {
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::tar_gz:
        return "tar_gz";
    case ArchiveFormat::tar_xz:
        return "tar_xz";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(Formats, UnpackTest,
                         ::testing::Values(ArchiveFormat::zip, ArchiveFormat::tar_gz, ArchiveFormat::tar_xz),
                         format_name);

TEST(UnpackOnPool, RunsTheJobOnTheBlockingPool) {
    wyvel::testing::TempFolder temp;
    const auto& dir = temp.path();
    // The archive has no entry for the folder "x", so the unpacker must create it for "x/y".
    testing::write_test_archive(dir / "a.tar.gz", ArchiveFormat::tar_gz, {{"x/y", "z"}});
    auto done = wyvel::testing::run(unpack_tar_gz(dir / "a.tar.gz", dir / "out"));
    EXPECT_TRUE(done) << done.error().text();
    EXPECT_EQ(read_file(dir / "out" / "x" / "y"), "z");
}

} // namespace
} // namespace wyvel::downloads
