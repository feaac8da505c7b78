#include "core/services/installs/extension_builds.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using downloads::Build;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::ok_reply;

Build build(std::string version, std::string os = "linux", std::string name = "pgvector") {
    return Build{std::move(name), std::move(version), std::move(os), "x86_64", {}};
}

TEST(ExtensionBuilds, TheNewestFittingVersionIsChosenByNumbers) {
    EXPECT_EQ(downloads::extension_version_key("1.10.0+pg17"), (std::vector<std::uint32_t>{1, 10, 0}));
    EXPECT_EQ(downloads::extension_version_key("4.0beta1+pg17"), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(downloads::extension_version_key("3..1"), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(downloads::extension_version_key("99999999999.1"), (std::vector<std::uint32_t>{}));

    struct Case {
        const char* what;
        std::vector<Build> builds;
        std::optional<std::size_t> chosen;
    };
    const Case cases[] = {
        {"numbers, not text", {build("1.10.0+pg17"), build("1.9.3+pg17")}, 0},
        {"a longer key with an equal start", {build("3.5.0+pg17"), build("3.5+pg17")}, 0},
        {"the same, the other way round", {build("3.5+pg17"), build("3.5.0+pg17")}, 1},
        {"equal versions: the later one", {build("3.5.2+pg17"), build("3.5.2+pg17")}, 1},
        {"another major, or a longer one", {build("3.6.0+pg16"), build("3.6.0+pg170"), build("3.0+pg17")}, 2},
        {"a pre-release loses", {build("4.0beta1+pg17"), build("4.0.0+pg17")}, 1},
        {"the os in another case", {build("0.8.0+pg17", "Linux")}, std::nullopt},
        {"another extension", {build("0.8.0+pg17", "linux", "postgis")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto* chosen = find_extension_build(c.builds, "pgvector", "17", "linux", "x86_64");
        if (!c.chosen) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            EXPECT_EQ(chosen, &c.builds[*c.chosen]);
        }
    }
}

// Points the system's temporary folder at one of the test's own, so leftovers can be seen.
class ExtensionDownload : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) old_tmp_ = old;
        fs::create_directories(dir / "tmp");
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        client_.connect_timeout = std::chrono::seconds(5);
        client_.read_timeout = std::chrono::seconds(5);
    }
    void TearDown() override {
        if (old_tmp_) {
            ::setenv("TMPDIR", old_tmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // A tar.gz holding `name`, served at `target`; the build file that lists it.
    downloads::BuildFile serve(const std::string& target, const std::string& name) {
        const auto archive = dir / "kit" / name;
        fs::create_directories(archive.parent_path());
        wyvel::testing::write_python_archive(archive, ArchiveFormat::tar_gz, {{"lib/" + name + ".so", name}});
        publisher_.route(target, ok_reply(wyvel::testing::file_bytes(archive)));
        return {publisher_.origin() + target, wyvel::testing::sha256sum(archive), fs::file_size(archive)};
    }

    downloads::InstallResult<UnpackedBuild> download(Build b) {
        return wyvel::testing::run(download_extension_build(client_, std::move(b)));
    }

    std::optional<std::string> old_tmp_;
    wyvel::testing::Publisher publisher_;
    downloads::HttpClient client_;
};

TEST_F(ExtensionDownload, EachFileUnpacksIntoItsOwnRootAndTheFolderGoesWithTheResult) {
    auto b = build("0.8.0+pg17");
    b.files = {serve("/a.tar.gz", "one"), serve("/b.ZIP", "two")};
    fs::path temp;
    {
        auto unpacked = download(b);
        ASSERT_TRUE(unpacked) << unpacked.error().text();
        temp = unpacked->temp_dir.path();
        EXPECT_EQ(temp.parent_path(), dir / "tmp");
        EXPECT_TRUE(temp.filename().string().starts_with(".tmp"));
        ASSERT_EQ(unpacked->roots, (std::vector<fs::path>{temp / "unpacked-0", temp / "unpacked-1"}));
        // An upper-case .ZIP is a tar.gz like any name not ending in ".zip".
        EXPECT_EQ(wyvel::testing::read_file(temp / "unpacked-1/lib/two.so"), "two");
        EXPECT_TRUE(fs::exists(temp / "archive-0"));
    }
    EXPECT_FALSE(fs::exists(temp));

    auto empty = download(build("0.8.0+pg17"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->roots.empty());
    EXPECT_TRUE(fs::is_empty(empty->temp_dir.path()));
}

TEST_F(ExtensionDownload, AFailureRemovesEverythingDownloadedSoFar) {
    auto b = build("0.8.0+pg17");
    b.files = {serve("/a.tar.gz", "one"), serve("/b.tar.gz", "two")};
    b.files[1].sha256 = std::string(64, '0');
    auto refused = download(b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, downloads::InstallErrorKind::checksum);

    b.files[1].url = publisher_.origin() + "/missing.tar.gz";
    refused = download(b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, downloads::InstallErrorKind::not_found);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

} // namespace
} // namespace wyvel::services
