#include "core/sites/env_file.hpp"

#include <gtest/gtest.h>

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

TEST(SetEnvLines, ReplacesTheFirstMatchOrAppends) {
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
        {"carriage returns of other lines stay", "X=1\r\nA=1\r\n", {{"A", "2"}}, "X=1\r\nA=2\n"},
        {"other lines keep their place",
         "APP=x\nA=1\n\n# end\n",
         {{"A", "2"}, {"B", "3"}},
         "APP=x\nA=2\n\n# end\nB=3\n"},
        {"an export line is not matched", "export A=1\n", {{"A", "2"}}, "export A=1\nA=2\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(set_env_lines(c.text, c.pairs), c.want) << c.name;
}

TEST(SetEnvLines, SettingTheSameValuesAgainChangesNothing) {
    const std::vector<std::pair<std::string, std::string>> pairs{{"A", "1"}, {"B", "x y"}};
    const auto once = set_env_lines("# A=0\nC=3\r\n", pairs);
    EXPECT_EQ(set_env_lines(once, pairs), once);
}

TEST(EnvQuoteValue, PlainNamesStayAndOthersAreQuoted) {
    EXPECT_EQ(env_quote_value("shop_db-1.test"), "shop_db-1.test");
    EXPECT_EQ(env_quote_value("shop db"), "\"shop db\"");
    EXPECT_EQ(env_quote_value("café"), "\"café\"");
    EXPECT_EQ(env_quote_value("a#b"), "\"a#b\"");
}

} // namespace
} // namespace wyvel::sites
