#include "core/codec/json_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wyvel::codec {
namespace {

TEST(ParseJson, ValuesOfEveryKindAsNlohmannKeepsThem) {
    using J = nlohmann::json;
    struct Case {
        std::string text;
        J want;
        J::value_t type;
    };
    const Case cases[] = {
        {"null", nullptr, J::value_t::null},
        {" true ", true, J::value_t::boolean},
        {"false", false, J::value_t::boolean},
        {"0", 0, J::value_t::number_unsigned},
        {"-1", -1, J::value_t::number_integer},
        {"-9223372036854775808", INT64_MIN, J::value_t::number_integer},
        {"9223372036854775807", INT64_MAX, J::value_t::number_unsigned},
        {"9223372036854775808", std::uint64_t{9223372036854775808u}, J::value_t::number_unsigned},
        {"18446744073709551615", UINT64_MAX, J::value_t::number_unsigned},
        {"18446744073709551616", 18446744073709551616.0, J::value_t::number_float},
        {"1.5", 1.5, J::value_t::number_float},
        {"-2e3", -2000.0, J::value_t::number_float},
        {"1.0", 1.0, J::value_t::number_float},
        {R"("a\"b\\c\/\n\t")", "a\"b\\c/\n\t", J::value_t::string},
        {R"("\u00e9\u20ac")", "\u00e9\u20ac", J::value_t::string},
        {R"("\ud83d\ude00")", "\U0001F600", J::value_t::string},
        {"\"caf\xc3\xa9\"", "caf\xc3\xa9", J::value_t::string},
        {"[]", J::array(), J::value_t::array},
        {"{}", J::object(), J::value_t::object},
        {R"([1, [2, {"a": [null]}], "x"])", J::array({1, J::array({2, J{{"a", J::array({nullptr})}}}), "x"}), J::value_t::array},
        {R"({"b": 1, "a": {"c": [true]}})", J{{"a", {{"c", {true}}}}, {"b", 1}}, J::value_t::object},
        {R"({"a": {"x": 1}, "b": {"x": 2}})", J{{"a", {{"x", 1}}}, {"b", {{"x", 2}}}}, J::value_t::object},
    };
    for (const auto& c : cases) {
        auto got = parse_json(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
        EXPECT_EQ(got->type(), c.type) << c.text;
    }
}

TEST(ParseJson, RefusesWhatTheStrictReaderRefuses) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12"},
        {"{\"x\": {\"a\": 1,\n\"a\": 2}}", "duplicate field `a` at line 2 column 3"},
        {R"([{"a": 1}, {"b": 1, "b": 1}])", "duplicate field `b` at line 1 column 23"},
        {too_deep, "recursion limit exceeded at line 1 column 128"},
        {"[1] [2]", "trailing characters at line 1 column 5"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"("\ud83d")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ude00")", "invalid unicode code point at line 1 column 7"},
        {"NaN", "expected value at line 1 column 1"},
        {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto got = parse_json(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().message(), c.want) << c.text;
        auto ordered = parse_ordered_json(c.text);
        ASSERT_FALSE(ordered) << c.text;
        EXPECT_EQ(ordered.error().message(), c.want) << c.text;
    }
    EXPECT_TRUE(parse_json(deep_ok));
}

TEST(ParseJson, OrderedKeepsMembersInTheirOrder) {
    auto got = parse_ordered_json(R"({"b": 1, "a": {"d": 2, "c": 3}, "c": [1]})");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->dump(), R"({"b":1,"a":{"d":2,"c":3},"c":[1]})");
    // The same name in different objects is no repeat.
    EXPECT_TRUE(parse_ordered_json(R"({"a": {"a": 1}, "b": {"a": 2}})"));
}

} // namespace
} // namespace wyvel::codec
