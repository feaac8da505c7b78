// The guarded reader against a settings folder holding links, secrets, odd names and big files.
#include "core/base/testing/temp_folder.hpp"
#include "core/importer/other_tool_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The fixture's root sits two folders below the temp folder, so a test can put real files beside
// it as well as in it. The fixture doesn't create root: write_file or create_directories in each
// test does.
class OtherToolFiles : public testing::TempFolderTest {
protected:
    fs::path root = dir / ".config" / "herd";

    // Turns both outcomes into one string, so a table of cases can compare them alike. The "read:
    // " prefix keeps a file's text from passing for a refusal, and each refusal's path is checked
    // on the way.
    std::string reason_for(const fs::path& file) {
        auto read = read_other_tool_file(root, file);
        if (read) return "read: " + *read;
        EXPECT_EQ(read.error().path, file.string()) << "the refusal names the asked-for file";
        return read.error().reason;
    }
};

TEST_F(OtherToolFiles, RefusesWhatLiesOutsideOrCouldBeSomethingElse) {
    write_file(root / "config.json", "{}");
    // A real file beside the root, so that its refusal can't be mistaken for a missing file.
    write_file(dir / "config.json", "{}");
    struct Case {
        fs::path file;
        std::string want;
    };
    const std::string outside = "it's outside the folder Quenlo is importing from";
    const std::string device = "its name could stand for a different file on Windows";
    const std::string secret = "Quenlo doesn't read keys, service data or .env files";
    // Apart from config.json none of the files below the root exist, so a device or secret refusal
    // shows that the name is judged before absence is reported. COM10 and console only resemble
    // device names and get as far as the lookup. The capital S in Services must not hide service
    // data.
    const Case cases[] = {
        {root / "config.json", "read: {}"},
        {root / ".." / "config.json", outside},
        {dir / "config.json", outside},
        {root, outside},
        {root / "con.conf", device},
        {root / "LPT1", device},
        {root / "COM\u00b3", device},
        {root / "blog.", device},
        {root / "site:stream", device},
        {root / "PROGRA~1", device},
        {root / "COM10", "it isn't there"},
        {root / "console", "it isn't there"},
        {root / "blog.test.key", secret},
        {root / "blog-key.pem", secret},
        {root / ".env.local", secret},
        {root / "database.sqlite", secret},
        {root / "blog.test.crt", "it isn't there"},
        {root / "Services" / "x.conf", secret},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_for(c.file), c.want) << c.file;
}

TEST_F(OtherToolFiles, ServiceDataBelowAToolFolderIsRefusedWhereverTheRootIs) {
    // With the root itself below services, the path from root to file is just my.cnf, so the
    // refusal has to come from looking at the folders above it too.
    root = dir / ".config" / "herd" / "services" / "mysql";
    write_file(root / "my.cnf", "x");
    EXPECT_EQ(reason_for(root / "my.cnf"), "Quenlo doesn't read keys, service data or .env files");
}

TEST_F(OtherToolFiles, SizeLimitIsExactAndNonFilesAreRefused) {
    write_file(root / "full.json", std::string(65'536, 'x'));
    write_file(root / "over.json", std::string(65'537, 'x'));
    fs::create_directories(root / "folder.json");
    // The 6 is the length of "read: ". 65,536 bytes are still read and one more is refused.
    EXPECT_EQ(reason_for(root / "full.json").size(), 6u + 65'536u);
    EXPECT_EQ(reason_for(root / "over.json"), "too large to read (over 64 KB)");
    EXPECT_EQ(reason_for(root / "folder.json"), "it isn't a regular file");
    // The literal is split because b is a hex digit and would otherwise become part of the \xff
    // escape. The invalid byte comes back as U+FFFD, three bytes in UTF-8.
    write_file(root / "bad.json", "a\xff" "b");
    EXPECT_EQ(reason_for(root / "bad.json"), "read: a\xef\xbf\xbd" "b");
}

// A link anywhere on the way, or the file itself, ends the read; so does a folder link when listing.
TEST_F(OtherToolFiles, NeverGoesThroughALink) {
    write_file(dir / "elsewhere" / "blog.test", "secret");
    fs::create_directories(root);
    fs::create_directory_symlink(dir / "elsewhere", root / "Nginx");
    fs::create_symlink(dir / "elsewhere" / "blog.test", root / "config.json");
    const std::string link = "it's a link, and Quenlo doesn't follow links into other tools' files";
    EXPECT_EQ(reason_for(root / "Nginx" / "blog.test"), link);
    EXPECT_EQ(reason_for(root / "config.json"), link);

    ToolSetup setup;
    EXPECT_FALSE(list_folder_entries(root, root / "Nginx", setup));
    ASSERT_EQ(setup.unread.size(), 1u);
    EXPECT_EQ(setup.unread[0], (Unread{(root / "Nginx").string(), link}));
}

TEST_F(OtherToolFiles, ListingSkipsDotNamesAndSortsByName) {
    // Written b first, so the order of creation can't pass for sorting.
    write_file(root / "Sites" / "b", "");
    write_file(root / "Sites" / "a", "");
    write_file(root / "Sites" / ".DS_Store", "");
    ToolSetup setup;
    auto entries = list_folder_entries(root, root / "Sites", setup);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "a");
    EXPECT_EQ((*entries)[1].path, root / "Sites" / "b");
    // A missing folder gives no list and no unread entry, unlike the refused link above, which
    // gives one.
    EXPECT_FALSE(list_folder_entries(root, root / "Missing", setup));
    EXPECT_TRUE(setup.unread.empty());
}

} // namespace
} // namespace wyvel::importer
