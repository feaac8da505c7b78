#include "core/services/installs/extension_files.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

class PostgresFolders : public wyvel::testing::TempFolderTest {};

TEST_F(PostgresFolders, PlpgsqlsOwnFilesNameTheFolders) {
    const auto install = dir / "16.15.0";
    write_file(install / "pgsql/lib/plpgsql.so", "x");
    write_file(install / "pgsql/share/extension/plpgsql.control", "x");
    auto dirs = postgres_extension_dirs(install);
    ASSERT_TRUE(dirs) << dirs.error().text();
    EXPECT_EQ(dirs->library, install / "pgsql/lib");
    EXPECT_EQ(dirs->extension, install / "pgsql/share/extension");
    EXPECT_EQ(dirs->share, install / "pgsql/share");

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> lay_out;
        std::string expected;
    };
    const Case cases[] = {
        {"the library four levels down",
         [](const fs::path& at) {
             write_file(at / "a/b/c/d/plpgsql.so", "x");
             write_file(at / "share/extension/plpgsql.control", "x");
         },
         "PostgreSQL's library folder wasn't found"},
        {"the name in upper case",
         [](const fs::path& at) {
             write_file(at / "lib/PLPGSQL.so", "x");
             write_file(at / "share/extension/plpgsql.control", "x");
         },
         "PostgreSQL's library folder wasn't found"},
        {"no control file",
         [](const fs::path& at) { write_file(at / "lib/plpgsql.so", "x"); },
         "PostgreSQL's extension folder wasn't found"},
        {"a folder named like the library",
         [](const fs::path& at) {
             fs::create_directories(at / "lib/plpgsql.so");
             write_file(at / "share/extension/plpgsql.control", "x");
         },
         "PostgreSQL's library folder wasn't found"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto at = dir / std::to_string(n++);
        fs::create_directories(at);
        c.lay_out(at);
        auto refused = postgres_extension_dirs(at);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.expected);
    }
}

TEST(ExtensionPlan, ControlFilesGoLastInPlanOrder) {
    const std::vector<PlannedFile> plan = {{"s/a.control", "d/a.control"},
                                           {"s/vector.so", "d/vector.so"},
                                           {"s/b.CONTROL", "d/b.CONTROL"},
                                           {"s/c.control", "d/c.control"}};
    auto [control, others] = control_files_last(plan);
    EXPECT_EQ(control, (std::vector<PlannedFile>{plan[0], plan[3]}));
    EXPECT_EQ(others, (std::vector<PlannedFile>{plan[1], plan[2]}));
}

// An unpacked build of two roots and an install with PostgreSQL's folders.
class ExtensionCopy : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        fs::create_directories(lib_);
        fs::create_directories(extension_);
    }

    UnpackedBuild build() { return UnpackedBuild{{root0_, root1_}, TempDir(temp_)}; }
    std::vector<ExtensionFolder> pgvector_set() const { return {{"lib", lib_}, {"extension", extension_}}; }

    downloads::InstallResult<void> copy() { return wyvel::testing::run(copy_extension_files(build(), pgvector_set())); }

    bool leftover_temp_files() const {
        for (const auto& entry : fs::recursive_directory_iterator(dir / "install"))
            if (entry.path().filename().string().starts_with(".wyvel-")) return true;
        return false;
    }

    fs::path temp_ = dir / ".tmpabc123";
    fs::path root0_ = temp_ / "unpacked-0";
    fs::path root1_ = temp_ / "unpacked-1";
    fs::path lib_ = dir / "install/lib";
    fs::path extension_ = dir / "install/share/extension";
};

TEST_F(ExtensionCopy, FilesReplaceTheirDestinationsAndTheDownloadGoes) {
    write_file(root0_ / "lib/vector.so", "first");
    write_file(root1_ / "lib/vector.so", "second");
    write_file(root0_ / "extension/vector.control", "control");
    write_file(root0_ / "extension/sql/vector--0.8.0.sql", "sql");
    fs::permissions(root0_ / "extension/vector.control", fs::perms(0640));
    // A destination that is a link is replaced by a plain file; its target stays as it was.
    write_file(dir / "elsewhere.so", "untouched");
    fs::create_symlink(dir / "elsewhere.so", lib_ / "vector.so");

    ASSERT_TRUE(copy());
    EXPECT_EQ(read_file(lib_ / "vector.so"), "second");
    EXPECT_FALSE(fs::is_symlink(lib_ / "vector.so"));
    EXPECT_EQ(read_file(dir / "elsewhere.so"), "untouched");
    EXPECT_EQ(read_file(extension_ / "sql/vector--0.8.0.sql"), "sql");
    EXPECT_EQ(wyvel::testing::mode_of(extension_ / "vector.control"), 0640u);
    EXPECT_FALSE(leftover_temp_files());
    EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ExtensionCopy, LinksInTheDownloadOrOnTheWayInRefuseTheCopyBeforeAnyWrite) {
    write_file(root0_ / "lib/vector.so", "x");
    write_file(root0_ / "extension/sub/vector.control", "x");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", extension_ / "sub");
    auto refused = copy();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), (extension_ / "sub").string() +
                                          " in PostgreSQL's install is a link, so Quenlo didn't copy the extension "
                                          "through it. Remove the link, then try again.");
    EXPECT_FALSE(fs::exists(lib_ / "vector.so"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_FALSE(fs::exists(temp_));

    fs::remove(extension_ / "sub");
    write_file(dir / "outside/evil.so", "x");
    fs::create_directories(root1_ / "lib");
    fs::create_symlink(dir / "outside/evil.so", root1_ / "lib/evil.so");
    refused = copy();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "The download holds evil.so, which isn't a plain file, so Quenlo didn't install it. Update Quenlo, then "
              "try again.");
    EXPECT_FALSE(fs::exists(lib_ / "vector.so"));
}

TEST_F(ExtensionCopy, AFailedWriteKeepsTheFilesBeforeItWhole) {
    write_file(root0_ / "lib/vector.so", "lib");
    write_file(root0_ / "extension/vector--0.8.0.sql", "sql");
    write_file(root0_ / "doc/README", "doc");
    // The third folder's destination can't be made: a file stands where its parent should be.
    write_file(dir / "install/share/doc", "a file");
    auto folders = pgvector_set();
    folders.push_back({"doc", dir / "install/share/doc/pgvector"});
    auto refused = wyvel::testing::run(copy_extension_files(build(), folders));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, downloads::InstallErrorKind::io);
    EXPECT_EQ(read_file(lib_ / "vector.so"), "lib");
    EXPECT_EQ(read_file(extension_ / "vector--0.8.0.sql"), "sql");
    EXPECT_FALSE(leftover_temp_files());

    // No folder of the set in any root: nothing to do, and still the download goes.
    fs::remove_all(temp_);
    fs::create_directories(root0_);
    EXPECT_TRUE(copy());
    EXPECT_FALSE(fs::exists(temp_));
}

} // namespace
} // namespace wyvel::services
