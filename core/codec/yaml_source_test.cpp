#include "core/codec/yaml_source.hpp"

#include <gtest/gtest.h>

#include <boost/describe.hpp>

#include <optional>
#include <string>
#include <vector>

namespace wyvel::codec {
namespace {

TEST(YamlSource, PlainScalarsTakeTheCoreSchemasTypes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"~", "null"},           {"null", "null"},       {"", "null"},          {"True", "true"},
        {"false", "false"},      {"12", "12"},           {"-3", "-3"},          {"0x1f", "31"},
        {"0o17", "15"},          {"2.5", "2.5"},         {"1e3", "1000.0"},     {"yes", "\"yes\""},
        {"'12'", "\"12\""},      {"\"true\"", "\"true\""}, {"!!str 12", "\"12\""}, {"1.2.3", "\"1.2.3\""},
        {"[1, a]", "[1,\"a\"]"}, {"{b: 1, a: 2}", "{\"b\":1,\"a\":2}"},
    };
    for (const auto& [text, json] : cases) {
        auto parsed = parse_yaml(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        EXPECT_EQ(yaml_to_json(*parsed).dump(), json) << text;
    }
}

TEST(YamlSource, HostileOrBrokenTextIsRefusedWithItsPosition) {
    struct Case {
        std::string text;
        std::string message;
        std::size_t line;
    };
    const Case cases[] = {
        {"a: &x [1]\nb: *x\n", "aliases aren't read here", 2},
        {"a: 1\n---\nb: 2\n", "more than one document", 2},
        {std::string(100, '[') + std::string(100, ']'), "nested too deeply", 1},
        {"a: [1\nb: 2\n", "did not find expected ',' or ']'", 2},
    };
    for (const auto& c : cases) {
        auto parsed = parse_yaml(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind, ErrorKind::syntax);
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
        ASSERT_TRUE(parsed.error().position);
        EXPECT_EQ(parsed.error().position->line, c.line) << c.text;
    }
    EXPECT_FALSE(parse_yaml("[1, 2, 3]", YamlLimits{.max_depth = 64, .max_nodes = 3}));
}

struct Limits {
    std::uint16_t port = 0;
    std::vector<std::string> hosts;
    std::optional<double> ratio;
};
BOOST_DESCRIBE_STRUCT(Limits, (), (port, hosts, ratio))

TEST(YamlSource, RecordsReadWithTheCodecsMessagesAndPaths) {
    auto good = decode_yaml<Limits>("port: 8080\nhosts:\n  - a.test\n  - b.test\nratio: .5\n");
    ASSERT_TRUE(good) << good.error().detail();
    EXPECT_EQ(good->port, 8080);
    EXPECT_EQ(good->hosts, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(good->ratio, 0.5);

    auto refused = decode_yaml<Limits>("port: 8080\nhosts:\n  - a.test\n  - [b]\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: sequence, expected a string");
    EXPECT_EQ(refused.error().path_text(), "hosts[1]");
    ASSERT_TRUE(refused.error().position);
    EXPECT_EQ(refused.error().position->line, 4u);

    // The same words as a JSON body's.
    EXPECT_EQ(decode_yaml<Limits>("port: 70000\n").error().message,
              decode_json<Limits>(R"({"port": 70000})").error().message);
}

} // namespace
} // namespace wyvel::codec
