#include "core/codec/yaml_source.hpp"

#include <gtest/gtest.h>

#include <boost/describe.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <variant>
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

struct Rova {
    std::string name;
    bool enabled = false;
    std::int64_t size = 0;
    std::uint32_t count = 0;
    std::vector<std::string> headers;
    std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(Rova, (), (name, enabled, size, count, headers, note))

struct Header {
    std::string name;
};
BOOST_DESCRIBE_STRUCT(Header, (), (name))
struct Zero {};
BOOST_DESCRIBE_STRUCT(Zero, (), ())
using Target = std::variant<Header, Zero>;

} // namespace

template <>
struct Options<Rova> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};
template <>
struct Options<Target> {
    static constexpr std::string_view name = "Target";
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view names[] = {"header", "0"};
};

namespace {

// Each member's scalar forms: what reads, and the message for what does not.
TEST(YamlSource, MembersReadScalarsByTheCoreSchemaWithItsDepartures) {
    struct Case {
        std::string_view yaml;
        std::string_view read;  // the record as JSON, or the message
    };
    const Case cases[] = {
        {"enabled: TRUE", R"({"count":0,"enabled":true,"headers":[],"name":"n","note":null,"size":0})"},
        {"enabled: yes", "invalid type: string \"yes\", expected a boolean"},
        {"enabled: 'true'", "invalid type: string \"true\", expected a boolean"},
        {"enabled:", "invalid type: unit value, expected a boolean"},
        {"enabled: !!bool yes", "invalid value: string \"yes\", expected a boolean"},
        {"size: 0x10", "size=16"},
        {"size: +7", "size=7"},
        {"size: -0o17", "size=-15"},
        {"size: -0", "size=0"},
        {"size: +0x1f", "size=31"},
        {"size: 0b101", "size=5"},
        {"size: -9223372036854775808", "size=-9223372036854775808"},
        {"size: -0x8000000000000000", "size=-9223372036854775808"},
        {"size: 007", "invalid type: string \"007\", expected i64"},
        {"size: 1.0", "invalid type: floating point `1.0`, expected i64"},
        {"size: 1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"size: 9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"size: 99999999999999999999", "invalid type: floating point `100000000000000000000.0`, expected i64"},
        {"size: 0X10", "invalid type: string \"0X10\", expected i64"},
        {"size: 0x-1", "invalid type: string \"0x-1\", expected i64"},
        {"size: 1_000", "invalid type: string \"1_000\", expected i64"},
        {"size: --5", "invalid type: string \"--5\", expected i64"},
        {"size: 1e400", "invalid type: string \"1e400\", expected i64"},
        {"size: +.nan", "invalid type: string \"+.nan\", expected i64"},
        {"size: +.inf", "invalid type: floating point `inf`, expected i64"},
        {"size: .5", "invalid type: floating point `0.5`, expected i64"},
        {"size: !!int '12'", "size=12"},
        {"size: !foo 12", "size=12"},
        {"size: !!int x", "invalid value: string \"x\", expected an integer"},
        {"count: -1", "invalid value: integer `-1`, expected u32"},
        {"count: 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"name: 0x1F", "name=0x1F"},
        {"name: true", "name=true"},
        {"name: ~", "name=~"},
        {"name: 007", "name=007"},
        {"name: !!str 12", "name=12"},
        {"name: [a]", "invalid type: sequence, expected a string"},
        {"headers:", "headers=[]"},
        {"headers: []", "headers=[]"},
        {"headers: ~", "invalid type: string \"~\", expected a sequence"},
        {"headers: 5", "invalid type: string \"5\", expected a sequence"},
        {"headers: {a: b}", "invalid type: map, expected a sequence"},
        {"note: ~", "note=null"},
        {"note: 'null'", R"({"count":0,"enabled":false,"headers":[],"name":"n","note":"null","size":0})"},
        {"note: !!null ''", "invalid value: string \"\", expected null"},
        {"color: [1, {a: b}]", "name=n"},
        {"size: 1\nsize: 2", "duplicate field `size`"},
    };
    for (const auto& c : cases) {
        // `name` is required: given first unless the case is about it.
        const std::string text = c.yaml.starts_with("name:") ? std::string(c.yaml) : "name: n\n" + std::string(c.yaml);
        auto read = decode_yaml<Rova>(text, calls_folder_yaml_limits);
        std::string got;
        if (!read) {
            got = read.error().message;
        } else {
            const auto json = nlohmann::json::parse(write_json(*read));
            const auto field = c.read.substr(0, c.read.find('='));
            if (c.read.starts_with('{')) got = json.dump();
            else got = std::string(field) + "=" + (json[std::string(field)].is_string() ? json[std::string(field)].get<std::string>() : json[std::string(field)].dump());
        }
        EXPECT_EQ(got, c.read) << c.yaml;
    }
    EXPECT_EQ(decode_yaml<Rova>("true", calls_folder_yaml_limits).error().message,
              "invalid type: string \"true\", expected struct Rova");
    // An empty document, and a lone "-" in a list of records, are records with no entries.
    EXPECT_EQ(decode_yaml<Rova>("", calls_folder_yaml_limits).error().message, "missing field `name`");
    EXPECT_EQ(decode_yaml<std::vector<Rova>>("- name: a\n-\n", calls_folder_yaml_limits).error().message,
              "missing field `name`");
}

// The tag is read as written; the variant's members are read from resolved values, so a plain
// number is no text there.
TEST(YamlSource, KindTaggedRecordsReadTheirTagAsWritten) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"kind: header\nname: '123'", "header"},
        {"kind: 0", "0"},
        {"kind: header\nname: 123", "invalid type: integer `123`, expected a string"},
        {"name: a", "missing field `kind`"},
        {"kind: nope", "unknown variant `nope`, expected `header` or `0`"},
        {"header", "invalid type: string \"header\", expected internally tagged enum Target"},
    };
    for (const auto& [text, want] : cases) {
        auto read = decode_yaml<Target>(text, calls_folder_yaml_limits);
        EXPECT_EQ(read ? std::string(read->index() == 0 ? "header" : "0") : read.error().message, want) << text;
    }
}

TEST(YamlSource, GenericValuesKeepTheirNumbersAndRefuseEqualKeys) {
    auto tree = [](std::string_view text) { return read_yaml_tree(text, other_tool_yaml_limits).value().root; };
    EXPECT_EQ(read_json_value(*tree("{b: 1, a: 2, b: 3, 1: x, ~: y, n: .nan, i: .inf}")).value().dump(),
              R"({"1":"x","a":2,"b":3,"i":null,"n":null,"~":"y"})");
    EXPECT_EQ(read_json_value(*tree("[x]: 1")).error(), "invalid type: sequence, expected a string key");

    EXPECT_EQ(read_yaml_value(*tree("{1: a, 0x1: b}")).error(), "duplicate entry with key 1");
    EXPECT_EQ(read_yaml_value(*tree("{'a': 1, a: 2}")).error(), "duplicate entry with key \"a\"");
    EXPECT_EQ(read_yaml_value(*tree("{true: 1, True: 2}")).error(), "duplicate entry with key `true`");
    EXPECT_EQ(read_yaml_value(*tree("{~: 1, null: 2}")).error(), "duplicate entry with null key");
    EXPECT_EQ(read_yaml_value(*tree("{[a]: 1, [a]: 2}")).error(), "duplicate entry in YAML map");
    auto values = read_yaml_value(*tree("[.nan, -.inf, '1', 1, -1]")).value();
    const auto& items = *std::get<std::shared_ptr<YamlValueSequence>>(values.value);
    EXPECT_TRUE(std::isnan(std::get<double>(items[0].value)));
    EXPECT_EQ(std::get<double>(items[1].value), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<std::string>(items[2].value), "1");
    EXPECT_EQ(std::get<std::uint64_t>(items[3].value), 1u);
    EXPECT_EQ(std::get<std::int64_t>(items[4].value), -1);

    // The plain rules in their order: 99999999999999999999 is past 64 bits, so a float.
    EXPECT_EQ(resolve_plain_scalar("99999999999999999999").kind, ResolvedValue::Kind::floating);
    EXPECT_EQ(resolve_plain_scalar("-0").kind, ResolvedValue::Kind::negative_integer);
    EXPECT_EQ(resolve_plain_scalar("0x").kind, ResolvedValue::Kind::text);
    EXPECT_EQ(resolve_float_scalar("5."), 5.0);
    EXPECT_FALSE(resolve_float_scalar("infinity"));
    EXPECT_TRUE(node_is_null(*tree("!!null ~")));
    EXPECT_FALSE(node_is_null(*tree("'~'")));
}

} // namespace
} // namespace wyvel::codec
