#include "core/codec/guarded_yaml.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace wyvel::codec {
namespace {

std::string refusal(std::string_view text, const YamlLimits& limits = other_tool_yaml_limits) {
    auto read = read_plain_yaml(text, limits);
    return read ? std::string("read") : yaml_alias_error_text(read.error());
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

    // An import's limits: ten levels of ten aliases each pass its larger alias budget all the same.
    laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    prev = 'a';
    for (char c = 'b'; c <= 'j'; ++c, ++prev) {
        laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
    }
    EXPECT_EQ(refusal(laughs, calls_import_yaml_limits),
              "its YAML aliases (*name) copy in more than 200,000 entries or 32 MB, more than Quenlo reads");
    EXPECT_EQ(refusal(std::string(65, '[') + std::string(65, ']'), calls_import_yaml_limits),
              "it nests more than 64 levels deep, more than Quenlo reads");
    EXPECT_EQ(refusal(std::string(64, '[') + std::string(64, ']'), calls_import_yaml_limits), "read");
    EXPECT_EQ(refusal("a: &x [1, *x]\n", calls_import_yaml_limits), "a YAML alias (*name) is used inside the anchor it names");
}

// The tree keeps what the plain copy drops: how each scalar is to be taken, and an alias as the
// very node its anchor named.
TEST(GuardedYaml, TreeKeepsHintsSharedAliasesAndRepeatedKeys) {
    auto read = read_yaml_tree("a: \"yes\"\nb: !!bool yes\nc: yes\nd: &n [1]\ne: *n\nc: again\n", other_tool_yaml_limits);
    ASSERT_TRUE(read) << yaml_alias_error_text(read.error());
    const auto& pairs = read->root->pairs;
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[0].second->hint, YamlHint::string);
    EXPECT_EQ(pairs[1].second->hint, YamlHint::boolean);
    EXPECT_EQ(pairs[2].second->hint, YamlHint::plain);
    EXPECT_EQ(pairs[3].second, pairs[4].second);
    EXPECT_EQ(pairs[5].first->text, "c");
    EXPECT_EQ(pairs[5].second->position.line, 6u);

    const auto plain = to_plain_yaml(*read->root);
    const auto& map = *plain.mapping();
    EXPECT_FALSE(map[0].second.scalar()->plain);
    EXPECT_FALSE(map[1].second.scalar()->plain);
    EXPECT_TRUE(map[2].second.scalar()->plain);
    EXPECT_EQ(map[4].second.sequence()->size(), 1u);

    // A leading byte-order mark is dropped.
    auto marked = read_plain_yaml("\xEF\xBB\xBF" "a: 1\n", other_tool_yaml_limits);
    ASSERT_TRUE(marked);
    EXPECT_EQ((*marked->mapping())[0].first.scalar()->text, "a");
}

// Counts carry from one text to the next, so a folder of files shares one alias budget.
TEST(GuardedYaml, BudgetCarriesAcrossTexts) {
    const YamlLimits limits{YamlAliasBudget{5, 1'000}, 1'000, 8, 100};
    const std::string_view text = "a: &x [1, 2]\nb: *x\n"; // the alias copies in three entries
    auto first = read_yaml_tree(text, limits);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->budget.alias_entries, 3u);
    EXPECT_EQ(first->budget.alias_bytes, 2u);
    EXPECT_EQ(first->budget.entries, 7u); // the nodes written: an alias is one
    auto second = read_yaml_tree(text, limits, first->budget);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, YamlGuardError::Kind::alias_budget);
    // The entry limit is per text: a carried count does not count against it.
    EXPECT_TRUE(read_yaml_tree("[1]", limits, YamlBudget{1'000, 0, 0}));
    // Counters saturate rather than wrap back under the budget.
    auto saturated = read_yaml_tree(text, limits, YamlBudget{0, ~std::uint64_t{0}, 0});
    ASSERT_FALSE(saturated);
    EXPECT_EQ(saturated.error().kind, YamlGuardError::Kind::alias_budget);
}

// The entry limit counts the nodes written, an alias as one; what aliases copy in is charged to the
// alias budget, and an anchor's size holds what its own aliases copied, not the aliases themselves.
TEST(GuardedYaml, AliasesCountOnceTowardsTheEntryLimit) {
    std::string copies = "a: &a [1, 2, 3, 4, 5, 6, 7, 8, 9]\nb: [";
    for (int i = 0; i < 950; ++i) copies += "*a, ";
    copies += "*a]\n";
    // 965 nodes; the 951 aliases copy in 9,510 entries, within the 10,000 of the alias budget.
    auto wide = read_yaml_tree(copies, other_tool_yaml_limits);
    ASSERT_TRUE(wide) << yaml_alias_error_text(wide.error());
    EXPECT_EQ(wide->budget.entries, 965u);
    EXPECT_EQ(wide->budget.alias_entries, 9'510u);

    // y is its list and two copies of x's three entries: 7, so the three aliases copy in 13.
    const std::string_view nested = "a: &x [1, 2]\nb: &y [*x, *x]\nc: *y\n";
    auto within = read_yaml_tree(nested, YamlLimits{YamlAliasBudget{13, 1'000}, 1'000, 8, 100});
    ASSERT_TRUE(within) << yaml_alias_error_text(within.error());
    EXPECT_EQ(within->budget.alias_entries, 13u);
    EXPECT_EQ(within->budget.entries, 11u);
    auto over = read_yaml_tree(nested, YamlLimits{YamlAliasBudget{12, 1'000}, 1'000, 8, 100});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, YamlGuardError::Kind::alias_budget);
}

// Depth counts what aliases bring in, and anchors on containers are refused where aliases are.
TEST(GuardedYaml, DepthAndAnchorsAtTheEdges) {
    const YamlLimits wide{YamlAliasBudget{200'000, 33'554'432}, 20'971'520, 64, 2'000'000};
    auto nested = [](int levels, std::string_view inner = {}) {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    struct Case {
        std::string text;
        YamlLimits limits;
        std::string want;
    };
    const Case cases[] = {
        {nested(64), wide, "read"},
        {nested(65), wide, "it nests more than 64 levels deep, more than Quenlo reads"},
        // Thirty levels anchored, then used three levels down: thirty-three deep.
        {"a: &x " + nested(30) + "\nb: [[*x]]\n", other_tool_yaml_limits,
         "it nests more than 32 levels deep, more than Quenlo reads"},
        {"a: &x " + nested(30) + "\nb: [*x]\n", other_tool_yaml_limits, "read"},
        {"a: &x [*x]\n", wide, "a YAML alias (*name) is used inside the anchor it names"},
        {"a: &v {b: 1}\n", calls_folder_yaml_limits,
         "it uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here"},
        // A later anchor of the same name is the one an alias means.
        {"a: &x [&x 1, *x]\n", wide, "read"},
    };
    for (const auto& c : cases) {
        auto read = read_plain_yaml(c.text, c.limits);
        EXPECT_EQ(read ? std::string("read") : yaml_alias_error_text(read.error()), c.want) << c.text;
    }

    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'j'; ++c, ++prev) {
        laughs += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
    }
    EXPECT_EQ(refusal(laughs, wide),
              "its YAML aliases (*name) copy in more than 200,000 entries or 32 MB, more than Quenlo reads");
}

} // namespace
} // namespace wyvel::codec
