#include "core/codec/toml_writer.hpp"

#include "core/codec/toml_source.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::codec {
namespace {

using Json = nlohmann::ordered_json;

TEST(TomlWriter, PlainValuesFirstThenTablesInTheirOrder) {
    auto doc = Json::parse(R"({
        "name": "x",
        "nested": {"b": 1, "inner": {"c": true}, "a": [1, 2]},
        "items": [{"id": "1", "tags": {"k": "v"}}, {"id": "2", "more": [{"n": 1}]}],
        "after": 2.5,
        "whole": 60.0,
        "mixed": [1, {"x": "y"}, []],
        "empty_list": [],
        "empty": {},
        "skipped": null,
        "odd key": "q\"uote\\ \n\t\u0001\u007f é",
        "": 0
    })");
    auto text = write_toml(doc);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, R"(name = "x"
after = 2.5
whole = 60.0
mixed = [1, { x = "y" }, []]
empty_list = []
"odd key" = "q\"uote\\ \n\t\u0001\u007F é"
"" = 0

[nested]
b = 1
a = [1, 2]

[nested.inner]
c = true

[[items]]
id = "1"

[items.tags]
k = "v"

[[items]]
id = "2"

[[items.more]]
n = 1

[empty]
)");
    // toml++ reads it back to the same document, nulls left out.
    auto table = parse_toml(*text);
    ASSERT_TRUE(table) << table.error().message;
    doc.erase("skipped");
    EXPECT_EQ(nlohmann::json(toml_to_json(*table)), nlohmann::json(doc)) << *text;
}

TEST(TomlWriter, SpecialFloatsAndIntegerEdges) {
    Json doc = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                {"inf", -std::numeric_limits<double>::infinity()},
                {"big", std::numeric_limits<std::int64_t>::max()},
                {"small", std::numeric_limits<std::int64_t>::min()},
                {"exp", 1e300}};
    auto text = write_toml(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "nan = nan\ninf = -inf\nbig = 9223372036854775807\nsmall = -9223372036854775808\nexp = 1e+300\n");
    EXPECT_TRUE(parse_toml(*text));
}

TEST(TomlWriter, RefusesWhatTomlCannotHold) {
    struct Case {
        Json doc;
        std::string message;
    };
    const Case cases[] = {
        {Json::array(), "a TOML document has to be a table"},
        {{{"list", {1, nullptr}}}, "list[1] is null, which TOML can't hold"},
        {{{"n", std::numeric_limits<std::uint64_t>::max()}},
         "n is 18446744073709551615, beyond the integers TOML can hold"},
        {{{"sites", {{"a", {{"parked", {"ok", "bad\xff"}}}}}}}, "sites.a.parked[1] contains invalid UTF-8 characters"},
        {{{"sites", {{"bad\xff", {{"x", 1}}}}}}, "a key in sites contains invalid UTF-8 characters"},
        {{{"bad\xfe", 1}}, "a key contains invalid UTF-8 characters"},
    };
    for (const auto& c : cases) {
        auto text = write_toml(c.doc);
        ASSERT_FALSE(text) << c.message;
        EXPECT_EQ(text.error().message(), c.message);
    }
}

} // namespace
} // namespace wyvel::codec
