#include "core/base/text/branch_names.hpp"
#include "core/base/text/hidden_chars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wyvel {
namespace {

using namespace std::string_literals;

TEST(HiddenChars, TheSetIsFixedAtItsEdges) {
    std::size_t count = 0;
    for (char32_t c = 0; c <= 0x10ffff; ++c) count += is_hidden_char(c) ? 1 : 0;
    EXPECT_EQ(count, 470u);
    struct Case {
        char32_t code;
        bool hidden;
    };
    const Case cases[] = {
        {0x2028, true},  {0xe0000, true}, {0xe007f, true},  {0xe01ef, true},  {0x00ad, true},
        {0x1d17a, true}, {0x2065, false}, {0xfffc, false},  {0xe01f0, false}, {0x00ac, false},
        {0x1b, false},   {U'é', false},   {0xe0080, false}, {0xfffd, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_hidden_char(c.code), c.hidden) << std::hex << static_cast<unsigned>(c.code);
}

TEST(HiddenChars, TextHoldsOne) {
    EXPECT_TRUE(has_hidden_char("ma\u200bin"));
    EXPECT_TRUE(has_hidden_char("\xf3\xa0\x80\x80"));  // U+E0000 at the very end
    EXPECT_FALSE(has_hidden_char("caf\u00e9"));
    EXPECT_FALSE(has_hidden_char(""));
    EXPECT_FALSE(has_hidden_char("\xe2\x80"));  // a cut-off U+200B is not one
}

TEST(BranchNames, TheNameRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    const std::string long_ascii(255, 'a');
    std::string long_wide;
    for (int i = 0; i < 255; ++i) long_wide += "\u00e9";
    const Case cases[] = {
        {"main", true}, {"feature/x", true}, {"HEAD", true}, {"caf\u00e9", true}, {long_ascii, true},
        {long_wide, true}, {long_ascii + "a", false}, {long_wide + "\u00e9", false}, {"", false},
        {"feature//x", false}, {"x.lock", false}, {"x.", false}, {"x/", false}, {"/x", false}, {"-x", false},
        {"a..b", false}, {"a@{b", false}, {"a@b", true}, {"a b", false}, {"a\tb", false}, {"a\u00a0b", false},
        {"a\u3000b", false}, {"a~b", false}, {"a^b", false}, {"a:b", false}, {"a?b", false}, {"a*b", false},
        {"a[b", false}, {"a\\b", false}, {"a\177b", false}, {"a\u0085b", false}, {"a\0b"s, false},
        {"ma\u200bin", false}, {"\u202emain", false}, {"x\u2065", true}
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_branch_name(c.name), c.valid) << c.name;
}

TEST(BranchNames, FromRefListing) {
    struct Case {
        std::string listing;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"refs/heads/main\0main\n"s, {"main"}},
        {"refs/remotes/origin/main\0origin/main\n"s, {"origin/main"}},
        {"refs/remotes/origin/HEAD\0origin\n"s, {}},
        {"refs/heads/HEAD\0HEAD\n"s, {"HEAD"}},
        {"refs/heads/main\0main\r\nrefs/heads/dev\0dev"s, {"main", "dev"}},
        {"refs/heads/last\0last\r"s, {}},  // a carriage return not before a line feed stays in the name
        {"no nul here\n\nrefs/heads/empty\0\nrefs/heads/a\0a\n"s, {"a"}},
        {"refs/heads/zw\0z\u200bw\nrefs/heads/b\0b\n"s, {"b"}},
        {"refs/heads/a\0a\0x\n"s, {}},  // the short name runs to the line end, NUL included
        {"refs/heads/b\0b\nrefs/heads/a\0a\nrefs/remotes/o/b\0b\n"s, {"b", "a", "b"}},
        {""s, {}},
        {"\n"s, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(branch_names_from_refs(c.listing), c.names) << c.listing;
}

TEST(BranchNames, RemoteNamesLoseEveryLeadingRemotesPrefix) {
    const std::vector<std::string> refs = {"refs/remotes/origin/main", "origin/main", "refs/remotes/",
                                           "refs/remotes/refs/remotes/up/x", "refs/heads/refs/remotes/a", ""};
    EXPECT_EQ(remote_branch_names(refs),
              (std::vector<std::string>{"origin/main", "origin/main", "", "up/x", "refs/heads/refs/remotes/a", ""}));
}

} // namespace
} // namespace wyvel
