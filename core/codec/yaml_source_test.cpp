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
        {"!!int 12", "12"},      {"!!float 3", "3.0"},
        {"!!int '5'", "5"},      {"!!null ~", "null"},
    };
    for (const auto& [text, json] : cases) {
        auto read = read_yaml_tree(text, calls_folder_yaml_limits);
        ASSERT_TRUE(read) << text << ": " << yaml_alias_error_text(read.error());
        EXPECT_EQ(yaml_to_json(*read->root).dump(), json) << text;
    }
}

TEST(YamlSource, HostileOrBrokenTextIsRefusedWithItsPosition) {
    struct Case {
        std::string text;
        std::string message;
        std::size_t line;
    };
    const Case cases[] = {
        {"a: [1]\nb: *x\n", "it uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here", 2},
        {"a: 1\n---\nb: 2\n", "it holds more than one YAML document", 2},
        {std::string(100, '[') + std::string(100, ']'), "it nests more than 32 levels deep, more than Quenlo reads", 1},
        {"a: [1\nb: 2\n", "it doesn't read as YAML: did not find expected ',' or ']'", 2},
    };
    for (const auto& c : cases) {
        auto parsed = decode_yaml<nlohmann::json>(c.text, calls_folder_yaml_limits);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind, ErrorKind::syntax);
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
        ASSERT_TRUE(parsed.error().position);
        EXPECT_EQ(parsed.error().position->line, c.line) << c.text;
    }
    EXPECT_FALSE(decode_yaml<nlohmann::json>("[1, 2, 3]", YamlLimits{std::nullopt, 100, 64, 3}));
}

struct Limits {
    std::uint16_t port = 0;
    std::vector<std::string> hosts;
    std::optional<double> ratio;
};
BOOST_DESCRIBE_STRUCT(Limits, (), (port, hosts, ratio))

TEST(YamlSource, RecordsReadWithTheCodecsMessagesAndPaths) {
    auto good = decode_yaml<Limits>("port: 8080\nhosts:\n  - a.test\n  - b.test\nratio: .5\n", calls_folder_yaml_limits);
    ASSERT_TRUE(good) << good.error().detail();
    EXPECT_EQ(good->port, 8080);
    EXPECT_EQ(good->hosts, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(good->ratio, 0.5);

    auto refused = decode_yaml<Limits>("port: 8080\nhosts:\n  - a.test\n  - [b]\n", calls_folder_yaml_limits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid type: sequence, expected a string");
    EXPECT_EQ(refused.error().path_text(), "hosts[1]");
    ASSERT_TRUE(refused.error().position);
    EXPECT_EQ(refused.error().position->line, 4u);

    // The same words as a JSON body's.
    EXPECT_EQ(decode_yaml<Limits>("port: 70000\n", calls_folder_yaml_limits).error().message,
              decode_json<Limits>(R"({"port": 70000})").error().message);
}

} // namespace
} // namespace wyvel::codec
