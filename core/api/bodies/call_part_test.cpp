#include "core/api/bodies/call_bodies.hpp"

#include "core/codec/json_codec.hpp"
#include "core/codec/yaml_source.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::api {
namespace {

// "ok" with the part written back, or the reader's message; read from a parsed value as a call's
// body holds its parts.
std::string read(std::string_view text) {
    auto part = codec::decode_json_value<calls::CallPart>(nlohmann::json::parse(text));
    if (part) return "ok " + codec::write_json(*part);
    return part.error().message;
}

TEST(CallPartReader, ObjectsArraysAndTheirRefusals) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"name": "avatar", "file": "~/a.png"})", R"(ok {"name":"avatar","value":"","file":"~/a.png"})"},
        {R"({"name": "a", "extra": [1, {"x": 2}]})", R"(ok {"name":"a","value":""})"},
        {R"({"name": "a", "file": null, "enabled": false})", R"(ok {"name":"a","value":"","enabled":false})"},
        {R"({"name": "a", "enabled": "yes"})", R"(invalid type: string "yes", expected a boolean)"},
        {R"({"value": "v"})", "missing field `name`"},
        {R"({"name": 1})", "invalid type: integer `1`, expected a string"},
        {R"(["a"])", R"(ok {"name":"a","value":""})"},
        {R"(["a", "v", null, false])", R"(ok {"name":"a","value":"v","enabled":false})"},
        {"[]", "invalid length 0, expected struct Part with 4 elements"},
        {R"(["a", "b", null, false, 1])", "invalid length 5, expected fewer elements in array"},
        {R"("a")", R"(invalid type: string "a", expected struct Part)"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;

    // A parsed value has already lost a repeated member; the text reader sees it.
    auto twice = codec::decode_json<calls::CallPart>(R"({"name": "a", "name": "b"})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `name`");
}

// A request-collection file gives its parts in YAML: the same rules, the duplicate seen too.
TEST(CallPartReader, YamlPartsFollowTheSameRules) {
    auto read_yaml = [](std::string_view text) -> std::string {
        auto part = codec::decode_yaml<calls::CallPart>(text, codec::calls_folder_yaml_limits);
        if (part) return "ok " + codec::write_json(*part);
        return part.error().message;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"name: avatar\nfile: ~/a.png\n", R"(ok {"name":"avatar","value":"","file":"~/a.png"})"},
        {"name: a\nextra: [1, {x: 2}]\n", R"(ok {"name":"a","value":""})"},
        {"name: a\nfile: ~\nenabled: false\n", R"(ok {"name":"a","value":"","enabled":false})"},
        {"name: a\nenabled: 'yes'\n", R"(invalid type: string "yes", expected a boolean)"},
        {"name: a\nenabled: yes\n", R"(invalid type: string "yes", expected a boolean)"},
        {"value: v\n", "missing field `name`"},
        {"name: a\nname: b\n", "duplicate field `name`"},
        // A text member takes a plain scalar as written, quoted or not.
        {"name: 1\n", R"(ok {"name":"1","value":""})"},
        {"name: '1'\n", R"(ok {"name":"1","value":""})"},
        {"[a]", R"(ok {"name":"a","value":""})"},
        {"[]", "invalid length 0, expected struct Part with 4 elements"},
        {"[a, b, null, false, 1]", "invalid length 5, expected fewer elements in array"},
        {"a", R"(invalid type: string "a", expected struct Part)"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_yaml(text), want) << text;
}

// Inside a body kind the fields arrive as the tagged record's resolved values, read with its wording.
TEST(CallPartReader, FieldsInsideABodyKind) {
    auto read_body = [](std::string_view text) -> std::string {
        auto body = codec::decode_yaml<calls::Body>(text, codec::calls_folder_yaml_limits);
        if (body) return "ok " + codec::write_json(*body);
        return body.error().message;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"kind: form\nfields:\n", "invalid type: unit value, expected a sequence"},
        {"kind: form\nfields: [[a, b, true, 1]]\n", "invalid length 4, expected 3 elements in sequence"},
        {"kind: multipart\nparts: [[a, b, ~, true, 1]]\n", "invalid length 5, expected 4 elements in sequence"},
        {"kind: form\nfields: [[]]\n", "invalid length 0, expected struct Rova with 3 elements"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_body(text), want) << text;
}

} // namespace
} // namespace wyvel::api
