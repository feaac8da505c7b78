#include "core/codec/jsonpath.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace wyvel::codec {
namespace {

using nlohmann::json;

// Every case of the JSONPath Compliance Test Suite: invalid queries are refused; valid ones select
// the listed values at the listed normalized paths (one of several listings where member order
// is free).
TEST(JsonPath, PassesTheComplianceSuite) {
    std::ifstream file(WYVEL_TEST_DATA "/jsonpath-cts/cts.json");
    ASSERT_TRUE(file) << "tests/data/jsonpath-cts/cts.json is missing";
    const json suite = json::parse(file);
    std::size_t ran = 0;
    for (const auto& test : suite.at("tests")) {
        const auto& name = test.at("name").get_ref<const std::string&>();
        const auto& selector = test.at("selector").get_ref<const std::string&>();
        ++ran;
        auto query = JsonPath::compile(selector);
        if (test.value("invalid_selector", false)) {
            EXPECT_FALSE(query) << name << ": " << selector << " should be refused";
            continue;
        }
        ASSERT_TRUE(query) << name << ": " << selector << ": " << query.error().message();
        auto nodes = query->select(test.at("document"));
        ASSERT_TRUE(nodes) << name;
        json values = json::array();
        json paths = json::array();
        for (const auto& node : *nodes) {
            values.push_back(*node.value);
            paths.push_back(node.path);
        }
        if (test.contains("result")) {
            EXPECT_EQ(values, test.at("result")) << name << ": " << selector;
            EXPECT_EQ(paths, test.at("result_paths")) << name << ": " << selector;
        } else {
            bool any = false;
            for (std::size_t i = 0; i < test.at("results").size(); ++i)
                any = any || (values == test.at("results")[i] && paths == test.at("results_paths")[i]);
            EXPECT_TRUE(any) << name << ": " << selector << " gave " << values.dump() << " at " << paths.dump();
        }
    }
    EXPECT_GT(ran, 600u);
}

TEST(JsonPath, BoundsWhatAQueryMayCost) {
    json deep = 1;
    for (int i = 0; i < 5000; ++i) {
        json outer = json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    auto all = JsonPath::compile("$..*");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->select(deep).value().size(), 5000u);
    EXPECT_EQ(all->select(deep, 100).error().message(), "the query selects more than 100 nodes");

    // Nesting the text deeper than the reader follows is refused, not recursed into.
    const std::string nested = "$[?" + std::string(200, '(') + "@" + std::string(200, ')') + "]";
    EXPECT_EQ(JsonPath::compile(nested).error().message().rfind("invalid JSONPath at", 0), 0u);

    // A pattern that backtracks without end runs into the match limits and counts as no match.
    const json subject = json::array({std::string(40, 'a') + "!"});
    auto backtracking = JsonPath::compile("$[?match(@, '(a|a)*')]");
    ASSERT_TRUE(backtracking);
    EXPECT_TRUE(backtracking->select(subject).value().empty());

    // I-Regexp, not PCRE: "$" is the very end, "." leaves out line ends, \d is refused.
    const json texts = json::array({"a\n", "a\r", "a1"});
    EXPECT_TRUE(JsonPath::compile("$[?search(@, 'a$')]")->values(texts).value().empty());
    EXPECT_EQ(JsonPath::compile("$[?match(@, 'a.')]")->values(texts).value(), json::array({"a1"}));
    EXPECT_TRUE(JsonPath::compile("$[?search(@, '\\\\d')]")->values(texts).value().empty());
}

TEST(JsonPath, NormalizedPathsEscapeNames) {
    const json document = {{"it's", {{"a\\b\n\x01", 1}}}};
    auto nodes = JsonPath::compile("$..*")->select(document).value();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].path, "$['it\\'s']['a\\\\b\\n\\u0001']");
    EXPECT_EQ(JsonPath::compile("$.x[").error().message(), "invalid JSONPath at 4: a selector is due");
}

} // namespace
} // namespace wyvel::codec
