/*
 * Pins down what JsonReader accepts, what it returns and where its errors point, using literal
 * documents. Two helpers reduce a document to one string, empty on success or else the error text
 * with line:column: walk takes the tokens one by one, skip passes over the whole value at once.
 * Tables compare these strings, so a changed wording or column shows up as a failed row. Other
 * tests call the reader directly to check decoded text, number kinds, depth and raw characters.
 */
#include "core/codec/json_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wyvel::codec {
namespace {

// Takes every token; the error text with its position, or "" when the document is fine.
std::string walk(std::string_view text) {
    JsonReader reader(text);
    Token token;
    // next() returns false on an error, so falling out of the loop means error() is set; a good
    // document leaves through the end token.
    while (reader.next(token)) {
        if (token.kind == TokenKind::end) return "";
    }
    const ReadError& e = reader.error();
    return e.message + " at " + std::to_string(e.position.line) + ":" + std::to_string(e.position.column);
}

// Same result format as walk(), so the two can be compared. finish() is needed because
// skip_value() stops right after the value: in "{} x" it is finish() that meets the x. If
// skip_value() fails, its error is the one reported.
std::string skip(std::string_view text) {
    JsonReader reader(text);
    if (reader.skip_value() && reader.finish()) return "";
    const ReadError& e = reader.error();
    return e.message + " at " + std::to_string(e.position.line) + ":" + std::to_string(e.position.column);
}

TEST(JsonReader, SyntaxErrorsAndTheirPositions) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at 1:0"},
        {"  \n ", "EOF while parsing a value at 2:1"},
        {"[", "EOF while parsing a list at 1:1"},
        {"[1", "EOF while parsing a list at 1:2"},
        {"[1,", "EOF while parsing a value at 1:3"},
        {"{", "EOF while parsing an object at 1:1"},
        {"{\"a\"", "EOF while parsing an object at 1:4"},
        {"{\"a\":", "EOF while parsing a value at 1:5"},
        {"{\"a\":1", "EOF while parsing an object at 1:6"},
        {"{\"a\":1,", "EOF while parsing a value at 1:7"},
        {"\"abc", "EOF while parsing a string at 1:4"},
        {"\"ab\\", "EOF while parsing a string at 1:4"},
        {"\"\\u12", "EOF while parsing a string at 1:5"},
        {"x", "expected value at 1:1"},
        {"{\"a\":}", "expected value at 1:6"},
        {"NaN", "expected value at 1:1"},
        {"-Infinity", "invalid number at 1:2"},
        {"/* no */ 1", "expected value at 1:1"},
        {"'a'", "expected value at 1:1"},
        {"tru", "EOF while parsing a value at 1:3"},
        {"trUe", "expected ident at 1:3"},
        {"nulll", "trailing characters at 1:5"},
        {"{\"a\" 1}", "expected `:` at 1:6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at 1:8"},
        {"[1 2]", "expected `,` or `]` at 1:4"},
        {"[1}", "expected `,` or `]` at 1:3"},
        {"{1:2}", "key must be a string at 1:2"},
        {"{\"a\":1,2:3}", "key must be a string at 1:8"},
        {"[1,]", "trailing comma at 1:4"},
        {"{\"a\":1 , }", "trailing comma at 1:10"},
        {"{} x", "trailing characters at 1:4"},
        {"1 2", "trailing characters at 1:3"},
        {"01", "invalid number at 1:2"},
        {"-01", "invalid number at 1:3"},
        {"-", "EOF while parsing a value at 1:1"},
        {"+1", "expected value at 1:1"},
        {"1.", "EOF while parsing a value at 1:2"},
        {".5", "expected value at 1:1"},
        {"1.e5", "invalid number at 1:3"},
        {"1e", "EOF while parsing a value at 1:2"},
        {"1e+", "EOF while parsing a value at 1:3"},
        {"1ex", "invalid number at 1:3"},
        {"1e400", "number out of range at 1:5"},
        {"-1.5e308000", "number out of range at 1:11"},
        {"1" + std::string(400, '0'), "number out of range at 1:401"},
        {"\"\\x\"", "invalid escape at 1:3"},
        {"\"\\u12G4\"", "invalid escape at 1:6"},
        {"\"\\uDC00\"", "invalid unicode code point at 1:7"},
        {"\"\\uD800\"", "unexpected end of hex escape at 1:8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at 1:9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at 1:13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at 1:3"},
        {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at 1:2"},
        {"\"\xff\"", "invalid unicode code point at 1:2"},
        {"\"\xc0\xaf\"", "invalid unicode code point at 1:2"},          // overlong
        {"\"\xed\xa0\x80\"", "invalid unicode code point at 1:2"},      // a surrogate in UTF-8
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at 1:2"},  // past U+10FFFF
        {"\"\xe2\x82\"", "invalid unicode code point at 1:2"},          // cut short
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at 3:7"},
        {"[\"\xc3\xa9\" x]", "expected `,` or `]` at 1:6"},  // columns count characters, not bytes
        {std::string(128, '['), "recursion limit exceeded at 1:128"},
        {std::string(127, '['), "EOF while parsing a list at 1:127"},  // 127 levels are allowed
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.text), c.want) << c.text;
}

TEST(JsonReader, TokensOfAValidDocument) {
    JsonReader reader(" {\"a\\n\\u00e9\\ud83d\\ude00\": [true, false, null, \"x\\\"y\", -3, 2.5e1], \"b\": {}} \r\n\t");
    std::vector<std::string> seen;
    Token t;
    while (reader.next(t) && t.kind != TokenKind::end) {
        switch (t.kind) {
        case TokenKind::begin_object: seen.push_back("{"); break;
        case TokenKind::end_object: seen.push_back("}"); break;
        case TokenKind::begin_array: seen.push_back("["); break;
        case TokenKind::end_array: seen.push_back("]"); break;
        case TokenKind::key: seen.push_back("key " + std::string(t.text)); break;
        case TokenKind::string: seen.push_back("str " + std::string(t.text)); break;
        case TokenKind::number: seen.push_back("num " + std::string(t.text)); break;
        case TokenKind::boolean: seen.push_back(t.boolean ? "true" : "false"); break;
        case TokenKind::null: seen.push_back("null"); break;
        case TokenKind::end: break;
        }
    }
    // The loop also ends on an error; this tells the two endings apart before the tokens are
    // compared.
    ASSERT_FALSE(reader.failed()) << reader.error().message;
    const std::vector<std::string> want = {
        "{", "key a\n\xc3\xa9\xf0\x9f\x98\x80", "[", "true", "false", "null", "str x\"y", "num -3",
        "num 2.5e1", "]", "key b", "{", "}", "}"};
    EXPECT_EQ(seen, want);
}

TEST(JsonReader, NumberKinds) {
    struct Case {
        std::string text;
        NumberKind kind;
        std::int64_t int_value;
        std::uint64_t uint_value;
        double float_value;
    };
    // The rows sit on both sides of each limit: 2^63-1 is int64, 2^63 is uint64, 2^64 is
    // big_integer. Below zero there is no unsigned range, so -2^63-1 is already big_integer. A
    // number too small for a double, such as 1e-400, becomes 0 instead of failing.
    const Case cases[] = {
        {"0", NumberKind::int64, 0, 0, 0},
        // Negative zero is no integer: it stays the float it is.
        {"-0", NumberKind::big_integer, 0, 0, -0.0},
        {"9223372036854775807", NumberKind::int64, INT64_MAX, 0, 9223372036854775807.0},
        {"-9223372036854775808", NumberKind::int64, INT64_MIN, 0, -9223372036854775808.0},
        {"9223372036854775808", NumberKind::uint64, 0, 9223372036854775808ull, 9223372036854775808.0},
        {"18446744073709551615", NumberKind::uint64, 0, UINT64_MAX, 18446744073709551615.0},
        {"18446744073709551616", NumberKind::big_integer, 0, 0, 18446744073709551616.0},
        {"-9223372036854775809", NumberKind::big_integer, 0, 0, -9223372036854775809.0},
        {"2.0", NumberKind::floating, 0, 0, 2.0},
        {"1E2", NumberKind::floating, 0, 0, 100.0},
        {"-2.5e-3", NumberKind::floating, 0, 0, -0.0025},
        {"1e-400", NumberKind::floating, 0, 0, 0.0},
        {"0.0000e999999999999999999", NumberKind::floating, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        Token t;
        ASSERT_TRUE(reader.next(t)) << c.text << ": " << reader.error().message;
        EXPECT_EQ(t.kind, TokenKind::number);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.number, c.kind) << c.text;
        if (c.kind == NumberKind::int64) {
            EXPECT_EQ(t.int_value, c.int_value) << c.text;
        } else if (c.kind == NumberKind::uint64) {
            EXPECT_EQ(t.uint_value, c.uint_value) << c.text;
        }
        // Exact equality works because the reader must round to the nearest double as the compiler
        // does for the literal: 18446744073709551615 becomes 2^64 in both.
        EXPECT_EQ(t.float_value, c.float_value) << c.text;
        EXPECT_TRUE(reader.finish());
    }
}

TEST(JsonReader, DepthLimitCountsTheOutermostLevel) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(walk(nested(127)), "");
    EXPECT_EQ(walk(nested(128)), "recursion limit exceeded at 1:128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each level is five characters, so the 127 allowed levels take 635 and the brace that opens
    // level 128 is character 636.
    EXPECT_EQ(walk(objects), "recursion limit exceeded at 1:636");
    // Skipped values have no limit, also below levels that were taken one by one.
    EXPECT_EQ(skip(nested(100000)), "");
    const std::string inner = "[[[" + nested(5000) + ",1]]]";
    JsonReader reader(inner);
    Token t;
    // Takes the three outer brackets as tokens, so the skip below starts at depth 3 and passes
    // 5000 more levels, far beyond max_depth.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.next(t));
    EXPECT_TRUE(reader.skip_value());
    // A skip must leave the depth as it found it; the next call then takes the comma and returns
    // the 1 from the same array.
    EXPECT_EQ(reader.depth(), 3u);
    ASSERT_TRUE(reader.next(t));
    EXPECT_EQ(t.text, "1");
}

TEST(JsonReader, SkippingHugeNestingDoesNotRecurse) {
    // 16777216 open brackets: one call frame per level would exhaust an ordinary stack. Nothing
    // closes them, so the error comes at the end of the text and its column equals the length.
    const std::string open(16u << 20, '[');
    EXPECT_EQ(skip(open), "EOF while parsing a list at 1:" + std::to_string(open.size()));
    std::string_view raw;
    JsonReader reader(open);
    EXPECT_FALSE(reader.raw_value(raw));
}

TEST(JsonReader, RawValueKeepsTheExactCharacters) {
    JsonReader reader("{\"a\": [1, \"x\" ,\n {\"b\":null}] , \"c\":\"\\u0041\", \"d\": 1e999}");
    Token t;
    std::string_view raw;
    // These two calls take the opening brace and the key, which leaves the reader where a value is
    // due, as raw_value() needs.
    ASSERT_TRUE(reader.next(t));
    ASSERT_TRUE(reader.next(t));
    EXPECT_EQ(t.text, "a");
    ASSERT_TRUE(reader.raw_value(raw));
    // Whitespace inside the value stays; the space before it and the one before the next comma are
    // not part of it.
    EXPECT_EQ(raw, "[1, \"x\" ,\n {\"b\":null}]");
    ASSERT_TRUE(reader.next(t));
    ASSERT_TRUE(reader.raw_value(raw));
    EXPECT_EQ(raw, "\"\\u0041\"");
    ASSERT_TRUE(reader.next(t));
    ASSERT_TRUE(reader.raw_value(raw));  // kept, not range-checked
    EXPECT_EQ(raw, "1e999");
    ASSERT_TRUE(reader.next(t));
    EXPECT_EQ(t.kind, TokenKind::end_object);
    EXPECT_TRUE(reader.finish());
}

TEST(JsonReader, MalformedDocumentsFailWhetherWalkedOrSkipped) {
    // Rows give no expected text, as the two ways through the reader are checked against each
    // other. Documents on which they differ by design don't belong here: 1e400 or 128 nested
    // arrays are refused by walk() but pass skip().
    const std::string corpus[] = {
        "{", "}", "]", "[}", "{]", "{\"a\"}", "{\"a\":1,,\"b\":2}", "[1,,2]", "[,1]", "{,}", "{\"a\":1}}",
        "[1]]", "[\"a\" \"b\"]", "{\"a\" : 1 \"b\"}", "{'a':1}", "{a:1}", "[01]", "[1.]", "[1e]", "[-]",
        "[--1]", "[1.2.3]", "[0x10]", "[Infinity]", "[True]", "[nul]", "[\"\\a\"]", "[\"\\u\"]",
        "[\"\\uD83D\\uD83D\"]", "[\"\x80\"]", "[\"\xf8\x88\x80\x80\x80\"]", "[\"\n\"]", "\"unterminated",
        "[1] // comment", "[1] /* c */", "\xef\xbb\xbf[1]", "[1 , ]", "{\"a\":[}]",
        "{\"a\":{\"b\":[1,{\"c\":}]}}", "[[[[[]]]]", "[[[]]]]", "\"\\uD800\\uDBFF\"",
    };
    for (const auto& text : corpus) {
        std::string walked = walk(text);
        // Without this, a document accepted both ways would pass the comparison below with two
        // empty strings.
        EXPECT_NE(walked, "") << text;
        EXPECT_EQ(skip(text), walked) << text;
    }
}

TEST(JsonReader, ErrorsStick) {
    JsonReader reader("[1,]");
    Token t;
    ASSERT_TRUE(reader.next(t));
    ASSERT_TRUE(reader.next(t));
    // The calls above took the bracket and the 1; this one meets the closing bracket after a comma
    // and fails.
    EXPECT_FALSE(reader.next(t));
    EXPECT_FALSE(reader.next(t));
    EXPECT_FALSE(reader.skip_value());
    EXPECT_EQ(reader.error().message, "trailing comma");
}

} // namespace
} // namespace wyvel::codec
