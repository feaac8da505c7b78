#include "core/sites/folders/env_file.hpp"
#include "core/sites/folders/site_files.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace wyvel::sites {
namespace {

TEST(ParseEnvText, LinesCommentsExportAndQuotes) {
    struct Case {
        const char* name;
        std::string_view text;
        EnvMap want;
    };
    const Case cases[] = {
        {"CRLF lines lose their carriage returns", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"a last line keeps nothing but its value", "A=1\nB=2\r", {{"A", "1"}, {"B", "2"}}},
        {"comments, blank lines and lines without =", "# A=1\n\n   \nJUST TEXT\n  # B=2\n", {}},
        {"export prefix", "export NAME=local\nexportX=1\n", {{"NAME", "local"}, {"exportX", "1"}}},
        {"export alone is no assignment", "export \nexport=1\n", {{"export", "1"}}},
        {"names and values are trimmed", "  NAME \t=  some value  \n", {{"NAME", "some value"}}},
        {"a leading = gives the empty name", "=x\n", {{"", "x"}}},
        {"double quotes keep # and stop at the closing quote", "A=\"x # y\" # note\n", {{"A", "x # y"}}},
        {"single quote without an end takes the rest", "A='x y\n", {{"A", "x y"}}},
        {"no escapes inside quotes", "A=\"a\\\"b\"\n", {{"A", "a\\"}}},
        {"an unquoted value ends before a blank and #", "A=x #note\nB=x#y\n", {{"A", "x"}, {"B", "x#y"}}},
        {"the first assignment wins", "A=1\nA=2\n", {{"A", "1"}}},
        {"empty value", "DB_PASSWORD=\n", {{"DB_PASSWORD", ""}}},
        {"Unicode white space is trimmed", "\u00a0A=\u3000x\u2003\n", {{"A", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.text), c.want) << c.name;
}

TEST(MissingEnvKeys, NamesOfTheExampleInItsOrderOnce) {
    EXPECT_EQ(missing_env_keys("B=1\n", "C=\nB=2\nA=3\nC=4\n# D=5\n"), (std::vector<std::string>{"C", "A"}));
    EXPECT_TRUE(missing_env_keys("A=\n", "A=1\n").empty());
}

TEST(SiteFiles, FilesAreReadOnlyInsideTheSiteAndUpToTheLimit) {
    testing::TempFolder temp;
    const auto site = temp / "shop";
    std::filesystem::create_directories(site / "config");
    std::ofstream(site / ".env") << "APP_NAME=Shop\n";
    std::ofstream(temp / "secret.env") << "KEY=outside\n";
    std::ofstream(site / "config" / "big.json") << std::string(2000, 'x');
    std::filesystem::create_symlink(temp / "secret.env", site / "outside.env");
    std::filesystem::create_symlink(site / ".env", site / "inside.env");

    EXPECT_EQ(read_site_env_file(site), "APP_NAME=Shop\n");
    EXPECT_EQ(read_site_file(site, "inside.env", 100), "APP_NAME=Shop\n");
    EXPECT_FALSE(read_site_file(site, "outside.env", 100));
    EXPECT_FALSE(read_site_file(site, "../secret.env", 100));
    EXPECT_FALSE(read_site_file(site, "config/big.json", 1000));
    EXPECT_EQ(read_site_file(site, "config/big.json", 2000)->size(), 2000u);
    EXPECT_FALSE(read_site_file(site, "config", 2000));
    EXPECT_FALSE(read_site_file(site, "missing", 2000));
}

TEST(SetEnvValues, ReplacesTheFirstMatchOrAppends) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string_view text;
        Pairs pairs;
        std::string want;
    };
    const Case cases[] = {
        {"empty text gets one line per pair", "", {{"A", "1"}, {"B", ""}}, "A=1\nB=\n"},
        {"a final line feed is added", "X=1", {{"A", "2"}}, "X=1\nA=2\n"},
        {"a lone line feed stays a blank line", "\n", {{"A", "1"}}, "\nA=1\n"},
        {"a commented-out line is switched on",
         "# DB_HOST=old\n",
         {{"DB_HOST", "127.0.0.1"}},
         "DB_HOST=127.0.0.1\n"},
        {"several hashes and a tab", "##\tDB_HOST=old\n", {{"DB_HOST", "h"}}, "DB_HOST=h\n"},
        {"a longer name is a different variable",
         "DB_HOSTNAME=keep\nXDB_HOST=keep\nDB_HOST =keep\n",
         {{"DB_HOST", "h"}},
         "DB_HOSTNAME=keep\nXDB_HOST=keep\nDB_HOST =keep\nDB_HOST=h\n"},
        {"only the first of two lines", "A=1\nA=2\n", {{"A", "3"}}, "A=3\nA=2\n"},
        {"CR LF endings stay, new lines too", "X=1\r\nA=1\r\n", {{"A", "2"}, {"B", "3"}}, "X=1\r\nA=2\r\nB=3\r\n"},
        {"mixed endings stay as they were", "X=1\r\nA=1\nB=1\r\n", {{"A", "2"}, {"C", "3"}},
         "X=1\r\nA=2\nB=1\r\nC=3\r\n"},
        {"a last line without an end takes its neighbour's", "APP_URL=old\r\nB=2", {{"B", "3"}},
         "APP_URL=old\r\nB=3\r\n"},
        {"a commented line stays beside the switched-on one",
         "APP_NAME=x\nDB_CONNECTION=sqlite\n# DB_HOST=127.0.0.1\n# DB_PORT=3306\n",
         {{"DB_HOST", "127.0.0.1"}},
         "APP_NAME=x\nDB_CONNECTION=sqlite\nDB_HOST=127.0.0.1\n# DB_PORT=3306\n"},
        {"a line with blanks before its # is not the name's", "  # A=1\n", {{"A", "2"}}, "  # A=1\nA=2\n"},
        {"other lines keep their place",
         "APP=x\nA=1\n\n# end\n",
         {{"A", "2"}, {"B", "3"}},
         "APP=x\nA=2\n\n# end\nB=3\n"},
        {"an export line is not matched", "export A=1\n", {{"A", "2"}}, "export A=1\nA=2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(set_env_values(c.text, c.pairs), c.want) << c.name;
}

TEST(SetEnvValues, SettingTheSameValuesAgainChangesNothing) {
    const std::vector<std::pair<std::string, std::string>> pairs{{"A", "1"}, {"B", "x y"}};
    const auto once = set_env_values("# A=0\nC=3\r\n", pairs);
    EXPECT_EQ(set_env_values(once, pairs), once);
}

TEST(EnvQuoteValue, PlainNamesStayAndOthersAreQuoted) {
    EXPECT_EQ(env_quote_value("shop_db-1.test"), "shop_db-1.test");
    EXPECT_EQ(env_quote_value("shop db"), "\"shop db\"");
    EXPECT_EQ(env_quote_value("café"), "\"café\"");
    EXPECT_EQ(env_quote_value("a#b"), "\"a#b\"");
}

TEST(ReplaceAppUrlHost, OnlyTheFirstAppUrlLinesOwnHostChanges) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"scheme, port, path and quotes stay", "A=1\nAPP_URL='https://shop.test:8443/x?y'\n",
         "A=1\nAPP_URL='https://blog.test:8443/x?y'\n"},
        {"letter case of the old host", "APP_URL=http://Shop.TEST", "APP_URL=http://blog.test"},
        {"carriage return ends the host", "  APP_URL=http://shop.test\r\nB=2\r\n", "  APP_URL=http://blog.test\r\nB=2\r\n"},
        {"a comment ends the host", "APP_URL=http://shop.test# old", "APP_URL=http://blog.test# old"},
        {"another host", "APP_URL=http://api.shop.test\n", std::nullopt},
        {"no scheme", "APP_URL=shop.test\n", std::nullopt},
        {"empty host", "APP_URL=http://\n", std::nullopt},
        {"export is not recognised", "export APP_URL=http://shop.test\n", std::nullopt},
        {"nor a space before =", "APP_URL =http://shop.test\n", std::nullopt},
        {"only the first line decides", "APP_URL=http://other.test\nAPP_URL=http://shop.test\n", std::nullopt},
        {"the first of two lines changes", "APP_URL=http://shop.test\nAPP_URL=http://shop.test\n",
         "APP_URL=http://blog.test\nAPP_URL=http://shop.test\n"},
        {"no line", "APP_NAME=shop\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_app_url_host(c.text, "shop.test", "blog.test"), c.want) << c.name;
}

class RewriteEnvAppUrl : public wyvel::testing::TempFolderTest {};

TEST_F(RewriteEnvAppUrl, TheFileKeepsItsModeAndNeverGoesThroughALink) {
    const auto env = dir / "site" / ".env";
    wyvel::testing::write_file(env, "APP_URL=http://shop.test\r\n");
    std::filesystem::permissions(env, std::filesystem::perms(0640));
    EXPECT_TRUE(rewrite_env_app_url(dir / "site", "shop.test", "blog.test"));
    EXPECT_EQ(wyvel::testing::read_file(env), "APP_URL=http://blog.test\r\n");
    EXPECT_EQ(wyvel::testing::mode_of(env), 0640u);
    EXPECT_FALSE(rewrite_env_app_url(dir / "site", "shop.test", "blog.test")) << "the host is no longer there";

    // A link is left as it is, and so is what it leads to.
    wyvel::testing::write_file(dir / "outside.env", "APP_URL=http://shop.test\n");
    std::filesystem::create_directories(dir / "linked");
    std::filesystem::create_symlink(dir / "outside.env", dir / "linked" / ".env");
    EXPECT_FALSE(rewrite_env_app_url(dir / "linked", "shop.test", "blog.test"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "linked" / ".env"));
    EXPECT_EQ(wyvel::testing::read_file(dir / "outside.env"), "APP_URL=http://shop.test\n");

    // Too large to read whole, not UTF-8, or missing: untouched.
    const std::string big = "APP_URL=http://shop.test\n" + std::string(max_env_file_bytes, '#');
    wyvel::testing::write_file(dir / "big" / ".env", big);
    EXPECT_FALSE(rewrite_env_app_url(dir / "big", "shop.test", "blog.test"));
    EXPECT_EQ(wyvel::testing::read_file(dir / "big" / ".env"), big);
    wyvel::testing::write_file(dir / "latin" / ".env", "APP_NAME=Caf\xe9\nAPP_URL=http://shop.test\n");
    EXPECT_FALSE(rewrite_env_app_url(dir / "latin", "shop.test", "blog.test"));
    EXPECT_FALSE(rewrite_env_app_url(dir / "none", "shop.test", "blog.test"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "site")) {
        EXPECT_EQ(entry.path().filename(), ".env") << "no temporary file stays behind";
    }
}

TEST(MailEnvValues, SixValuesInOrder) {
    const EnvValues want{{"MAIL_MAILER", "smtp"},  {"MAIL_HOST", "127.0.0.1"}, {"MAIL_PORT", "2525"},
                         {"MAIL_USERNAME", "shop"}, {"MAIL_PASSWORD", "null"},  {"MAIL_SCHEME", "null"}};
    EXPECT_EQ(mail_env_values(2525, "shop"), want);
}

class UpdateEnvFile : public testing::TempFolderTest {
protected:
    std::filesystem::path site = dir / "shop";
    void SetUp() override { std::filesystem::create_directories(site); }
};

TEST_F(UpdateEnvFile, KeepsModeAndEndingsAndMakesAMissingFilePrivate) {
    ASSERT_TRUE(update_env_file(site, {{"APP_URL", "https://shop.test"}}));
    EXPECT_EQ(testing::read_file(site / ".env"), "APP_URL=https://shop.test\n");
    EXPECT_EQ(testing::mode_of(site / ".env"), 0600u);

    testing::write_file(site / ".env", "APP_URL=old\r\nDB_PASSWORD=secret\r\n");
    ::chmod((site / ".env").c_str(), 0640);
    ASSERT_TRUE(update_env_file(site, {{"APP_URL", "https://shop.test"}, {"DB_HOST", "127.0.0.1"}}));
    EXPECT_EQ(testing::read_file(site / ".env"),
              "APP_URL=https://shop.test\r\nDB_PASSWORD=secret\r\nDB_HOST=127.0.0.1\r\n");
    EXPECT_EQ(testing::mode_of(site / ".env"), 0640u);
}

TEST_F(UpdateEnvFile, WritesThroughALinkInsideTheSiteOnly) {
    testing::write_file(site / "config" / "shared.env", "A=1\n");
    std::filesystem::create_symlink("config/shared.env", site / ".env");
    ASSERT_TRUE(update_env_file(site, {{"A", "2"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(site / ".env"));
    EXPECT_EQ(testing::read_file(site / "config" / "shared.env"), "A=2\n");

    testing::write_file(dir / "outside.env", "SECRET=1\n");
    std::filesystem::remove(site / ".env");
    std::filesystem::create_symlink(dir / "outside.env", site / ".env");
    auto refused = update_env_file(site, {{"A", "2"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              (site / ".env").string() + " is a link to a file outside the site, so Quenlo left it as it is.");
    EXPECT_EQ(testing::read_file(dir / "outside.env"), "SECRET=1\n");
}

TEST_F(UpdateEnvFile, LeavesAFileItCannotReadWholeAlone) {
    struct Case {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"too large", std::string(max_env_file_bytes + 1, '#'), "it's larger than 1024 KB"},
        {"not UTF-8", "A=\xff\n", "isn't UTF-8 text"},
    };
    for (const auto& c : cases) {
        testing::write_file(site / ".env", c.text);
        auto refused = update_env_file(site, {{"A", "2"}});
        ASSERT_FALSE(refused) << c.name;
        EXPECT_NE(refused.error().message().find(c.said), std::string::npos) << refused.error().message();
        EXPECT_EQ(testing::read_file(site / ".env"), c.text) << c.name;
    }
}

} // namespace
} // namespace wyvel::sites
