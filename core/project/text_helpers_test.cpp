#include "core/project/text_helpers.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/project/file/plain_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

TEST(ProjectText, EnglishLists) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a and b"},
        {{"a", "b", "c"}, "a, b and c"},
    };
    for (const auto& [names, want] : cases) EXPECT_EQ(join_english_list(names), want);
}

TEST(ProjectText, NodeMajors) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"22", "22"},        {"v20.11.1", "20"},  {" V18 ", "18"},      {"022", "22"},
        {"lts", std::nullopt}, {"", std::nullopt}, {"vv1", std::nullopt}, {"4294967295", "4294967295"},
        {"4294967296", std::nullopt}, {".5", std::nullopt}, {"+1", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(version_major_text(text), want) << text;
}

TEST(ProjectText, ServiceVersions) {
    EXPECT_EQ(short_service_version("mysql", "8.4.3"), "8.4");
    EXPECT_EQ(short_service_version("postgres", "17.2"), "17");
    EXPECT_EQ(short_service_version("redis", "7"), "7");
    EXPECT_EQ(short_service_version("mailpit", "1.21.5"), "1");
}

TEST(ProjectText, HiddenAndControlCharactersMadeVisible) {
    EXPECT_TRUE(is_hidden_char(0x200b));
    EXPECT_TRUE(is_hidden_char(0xe0041));
    EXPECT_TRUE(is_hidden_char(0xfeff));
    EXPECT_FALSE(is_hidden_char(0x1b));
    EXPECT_FALSE(is_hidden_char(U'é'));
    EXPECT_EQ(escape_for_message("a\xe2\x80\x8b" "b\x1b\tc\xc2\x85 d\xc3\xa9"), "a\\u{200B}b\\u{001B}\\u{0009}c\\u{0085} d\xc3\xa9");
    EXPECT_EQ(code_point_text(0x1b), "U+001B");
    EXPECT_EQ(code_point_text(0xe0041), "U+E0041");
}

TEST(ProjectText, ReaderErrorsOnOneLine) {
    EXPECT_EQ(line_error_text("Error while parsing.\n  expected a value...\n", 3),
              "Error while parsing., expected a value on line 3");
    EXPECT_EQ(line_error_text("bad \x01 thing.", std::nullopt), "bad \\u{0001} thing");
}

TEST(ProjectText, Trimming) {
    EXPECT_EQ(trim_white(" \t a b \xe2\x80\x83\n"), "a b");
    EXPECT_EQ(trim_white("\xc2\xa0"), "");
    EXPECT_TRUE(valid_utf8("caf\xc3\xa9"));
    EXPECT_FALSE(valid_utf8("\xc3"));
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a surrogate
}

class PlainFileRead : public TempFolderTest {};

TEST_F(PlainFileRead, RefusesLinksFoldersAndLargeFiles) {
    constexpr std::size_t limit = 1024 * 1024;
    EXPECT_TRUE(std::holds_alternative<PlainFileAbsent>(check_plain_file(dir / "none", limit)));

    fs::create_directory(dir / "folder");
    auto folder = check_plain_file(dir / "folder", limit);
    ASSERT_TRUE(std::holds_alternative<RefusedFile>(folder));
    EXPECT_EQ(std::get<RefusedFile>(folder).reason, "it isn't a regular file");

    write_file(dir / "exact", std::string(limit, 'x'));
    auto exact = check_plain_file(dir / "exact", limit);
    ASSERT_TRUE(std::holds_alternative<std::string>(exact));
    EXPECT_EQ(std::get<std::string>(exact).size(), limit);

    write_file(dir / "over", std::string(limit + 1, 'x'));
    auto over = check_plain_file(dir / "over", limit);
    ASSERT_TRUE(std::holds_alternative<RefusedFile>(over));
    EXPECT_EQ(std::get<RefusedFile>(over).reason, "it's larger than 1024 KB");

    ASSERT_EQ(::symlink("exact", (dir / "link").c_str()), 0);
    auto link = check_plain_file(dir / "link", limit);
    ASSERT_TRUE(std::holds_alternative<RefusedFile>(link));
    EXPECT_EQ(std::get<RefusedFile>(link).reason, "it's a link");
}

} // namespace
} // namespace wyvel::project
