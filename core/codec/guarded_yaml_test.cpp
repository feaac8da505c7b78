#include "core/codec/guarded_yaml.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace wyvel::codec {
namespace {

std::string refusal(std::string_view text, const YamlLimits& limits = other_tool_yaml_limits) {
    auto read = read_plain_yaml(text, limits);
    return read ? std::string("read") : yaml_guard_error_text(read.error());
}

TEST(GuardedYaml, ReadsScalarsSequencesAndMappingsInOrder) {
    auto read = read_plain_yaml("php: 8.3\nname: 'shop'\naliases: [a, b]\n", other_tool_yaml_limits);
    ASSERT_TRUE(read);
    const auto* map = read->mapping();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ((*map)[0].first.scalar()->text, "php");
    EXPECT_TRUE((*map)[0].second.scalar()->plain);
    EXPECT_EQ((*map)[1].second.scalar()->text, "shop");
    EXPECT_FALSE((*map)[1].second.scalar()->plain);
    EXPECT_EQ((*map)[2].second.sequence()->size(), 2u);

    auto empty = read_plain_yaml("", other_tool_yaml_limits);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->scalar()->text, "");
}

// Each limit refuses with its own clause; aliases share the node they name and are counted.
TEST(GuardedYaml, LimitsRefuseWithTheirClauses) {
    EXPECT_EQ(refusal(std::string(65'537, ' ')), "it's bigger than 64 KB, more than Quenlo reads");
    std::string deep;
    for (int i = 0; i < 33; ++i) deep += "[";
    for (int i = 0; i < 33; ++i) deep += "]";
    EXPECT_EQ(refusal(deep), "it nests more than 32 levels deep, more than Quenlo reads");
    std::string many = "[";
    for (int i = 0; i < 10'001; ++i) many += "1,";
    many += "1]";
    EXPECT_EQ(refusal(many), "it holds more than 10,000 entries, more than Quenlo reads");
    EXPECT_EQ(refusal("a: &x [1, 2]\nb: *x\n"), "read");
    EXPECT_EQ(refusal("a: &x [1, 2]\nb: *x\n", YamlLimits{std::nullopt, 1000, 8, 100}),
              "it uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here");
    EXPECT_EQ(refusal("a: &x [1, *x]\n"), "a YAML alias (*name) is used inside the anchor it names");
    EXPECT_TRUE(refusal("a: *nothing\n").starts_with("it doesn't read as YAML: "));
    EXPECT_EQ(refusal("a: 1\n---\nb: 2\n"), "it holds more than one YAML document");

    // A billion-laughs text stays small on disk but copies in more than the alias budget.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'h'; ++c, ++prev) {
        laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
    }
    EXPECT_EQ(refusal(laughs), "its YAML aliases (*name) copy in more than 10,000 entries or 1 MB, more than Quenlo reads");
}

} // namespace
} // namespace wyvel::codec
