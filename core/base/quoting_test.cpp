#include "core/base/quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace wyvel {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(Quoting, ShQuoteSurvivesEveryByte) {
    const Cases cases = {
        {"", "''"},
        {"/opt/it's 100%/wyvel", R"('/opt/it'\''s 100%/wyvel')"},
        {"''", R"(''\'''\''')"},
        {"$HOME `id` \"x\" \\ *", "'$HOME `id` \"x\" \\ *'"},
        {"a\nb", "'a\nb'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sh_quote(in), out) << in;
}

// The quoted text must come back unchanged through a real shell.
TEST(Quoting, ShQuoteRoundTripsThroughSh) {
    const std::string text = "it's \"$HOME\" `id` \\n; rm -rf /tmp/none *";
    const std::string command = "printf %s " + sh_quote(text);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char buffer[256];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) got.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(got, text);
}

TEST(Quoting, ShellQuoteLeavesPlainWordsBare) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"3306", "3306"},
        {"--plugin-dir=/usr/lib/plugin", "--plugin-dir=/usr/lib/plugin"},
        {"root@host:5432", "root@host:5432"},
        {"", "''"},
        {"my shop", "'my shop'"},
        {"it's", "'it'\\''s'"},
        {"C:\\x", "'C:\\x'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"dbname='x'", R"('dbname='\''x'\''')"},
        {"a,b", "'a,b'"},
        {"$HOME", "'$HOME'"},
    };
    for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}

TEST(Quoting, ShellQuoteArg) {
    const Cases cases = {
        {"mcp", "mcp"},
        {"--url=http://127.0.0.1:80/a,b+c%d@e", "--url=http://127.0.0.1:80/a,b+c%d@e"},
        {R"(C:\Program Files\wyvel.exe)", R"("C:\Program Files\wyvel.exe")"},
        {"a$b", "'a$b'"},
        {"it's $1", R"('it'\''s $1')"},
        {"", R"("")"},
        {"it's here", R"("it's here")"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"`x`", "'`x`'"},
        {"é", "\"é\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shell_quote_arg(in), out) << in;
}

// A name can't end its quotes early, whatever it holds.
TEST(Quoting, SqlQuotes) {
    EXPECT_EQ(sql_mysql_ident("my`db"), "`my``db`");
    EXPECT_EQ(sql_mysql_ident("a'b\"c"), "`a'b\"c`");
    EXPECT_EQ(sql_string("o'neil"), "'o''neil'");
    EXPECT_EQ(sql_string(""), "''");
}


// The three double-quoted forms differ only in their control escapes; one row per difference.
TEST(Quoting, DoubleQuotedForms) {
    struct Case {
        std::string in, debug, json, toml;
    };
    const std::vector<Case> cases = {
        {"plain é", R"("plain é")", R"("plain é")", R"("plain é")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")", R"("q\"b\\")"},
        {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"},
        {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")", R"("\b\f")"},
        {"\x01\x1f", R"("\u{1}\u{1f}")", R"("\u0001\u001f")", R"("\u0001\u001F")"},
        {"\x7f", R"("\u{7f}")", "\"\x7f\"", R"("\u007F")"},
        {"", R"("")", R"("")", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_quote(c.in), c.debug) << c.in;
        std::string json;
        append_json_string(json, c.in);
        EXPECT_EQ(json, c.json) << c.in;
        std::string toml = "=";
        append_toml_string(toml, c.in);
        EXPECT_EQ(toml, "=" + c.toml) << "appends, keeping what is there";
    }
}

// What a refusal shows of a value: every character that would print as nothing, or look like a
// plain space, written out.
TEST(Quoting, VisibleQuotes) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"plain é 日本", "\"plain é 日本\""},
        {"q\"b\\\t\r\n", R"("q\"b\\\t\r\n")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x7f\xc2\x85", R"("\u{1}\u{7f}\u{85}")"},
        {"a\xc2\xa0" "b\xe3\x80\x80" "c\xe2\x80\xa8", R"("a\u{a0}b\u{3000}c\u{2028}")"},
        {"\xe2\x80\x8b\xc2\xad\xef\xbb\xbf", R"("\u{200b}\u{ad}\u{feff}")"},
        {"\xee\x80\x80", R"("\u{e000}")"},
        {"e\xcc\x81", R"("e\u{301}")"},
        {"\xff" "\xef\xbf\xbd", "\"\\u{ff}" "\xef\xbf\xbd\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_visibly(c.in), c.want) << c.in;
}

TEST(Quoting, PercentEncodedSegments) {
    struct Case {
        std::string_view text, want;
    };
    const Case cases[] = {
        {"", ""},
        {"Shop-2.test_~x", "Shop-2.test_~x"},
        {"a b/c?d&e#f", "a%20b%2Fc%3Fd%26e%23f"},
        {"+%", "%2B%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"\xAB", "%AB"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_encode_segment(c.text), c.want) << c.text;
}

} // namespace
} // namespace wyvel
