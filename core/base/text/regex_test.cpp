#include "core/base/text/regex.hpp"

#include <gtest/gtest.h>

namespace wyvel {
namespace {

TEST(Regex, WordClassIsUnicodeAndMultilineAnchorsEveryLine) {
    auto word = Regex::compile(R"(^(\w+)$)");
    ASSERT_TRUE(word);
    auto m = word->search("Café");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->groups[1], "Café");

    auto line = Regex::compile(R"((?m)^(\w+)\s*=\s*Flask\()");
    ASSERT_TRUE(line);
    auto hit = line->search("import flask\napp = Flask(__name__)\n");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->groups[1], "app");
    EXPECT_FALSE(line->found_in("  app = Flask(x)"));
}

TEST(Regex, UnsetGroupsAreNone) {
    auto re = Regex::compile(R"((a)|(b))");
    ASSERT_TRUE(re);
    auto m = re->search("b");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->groups.size(), 3u);
    EXPECT_FALSE(m->groups[1]);
    EXPECT_EQ(m->groups[2], "b");
}

TEST(Regex, BadPatternsFailAndHostileInputsAreNoMatch) {
    auto bad = Regex::compile("(unclosed");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("invalid pattern at offset"), std::string::npos);

    auto any = Regex::compile("x");
    ASSERT_TRUE(any);
    EXPECT_FALSE(any->found_in("\xff x"));  // invalid UTF-8

    // Exponential backtracking stops at the match limit instead of running for ever.
    auto slow = Regex::compile("^(a+)+$");
    ASSERT_TRUE(slow);
    std::string hostile(40, 'a');
    hostile.push_back('!');
    EXPECT_FALSE(slow->found_in(hostile));
}

} // namespace
} // namespace wyvel
