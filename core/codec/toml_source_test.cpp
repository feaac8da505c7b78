/*
 * Checks that TOML read through the record codec follows the codec's rules and reports faults with
 * the right message, path and position. Small described records, a plan holding a list of steps,
 * are decoded from inline documents and compared whole or by their error. Further tests call
 * parse_toml, toml_to_json and toml_error_text directly for file order, syntax errors and the
 * layout of the quoted line.
 */
#include "core/codec/toml_source.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::codec {
namespace {

enum class Mode { fast, slow };
BOOST_DESCRIBE_ENUM(Mode, fast, slow)

struct Step {
    std::string name;
    std::optional<std::string> note;
    bool operator==(const Step&) const = default;
};
BOOST_DESCRIBE_STRUCT(Step, (), (name, note))

struct Plan {
    std::uint16_t port = 0;
    Mode mode = Mode::fast;
    std::vector<Step> steps;
    double ratio = 0;
    bool operator==(const Plan&) const = default;
};
BOOST_DESCRIBE_STRUCT(Plan, (), (port, mode, steps, ratio))

} // namespace

// The specialization has to stand in the template's own namespace, so the unnamed one is closed
// around it. It must also come before the tests, whose decoding uses it.
template <>
struct Options<Step> {
    static constexpr FieldOption fields[] = {{.member = "name", .required = true}};
};

namespace {

TEST(TomlSource, ReadsRecordsWithTheCodecRules) {
    // Covers several rules at once: the absent port keeps its default 0, the integer 2 fills a
    // double, the unknown member extra is passed over although it is a date, and an empty note
    // stays distinct from an absent one.
    auto plan = decode_toml<Plan>("ratio = 2\nmode = \"slow\"\nextra = 1979-05-27\n[[steps]]\nname = \"a\"\n"
                                  "[[steps]]\nname = \"b\"\nnote = \"\"\n");
    ASSERT_TRUE(plan) << plan.error().detail();
    EXPECT_EQ(*plan, (Plan{0, Mode::slow, {{"a", std::nullopt}, {"b", ""}}, 2.0}));
}

// Columns count from 1 and point at the value, not the key: in "port = 70000" the 7 is the eighth
// character. In "mode = { fast = 1 }" the position is that of the inner 1, at column 17, while the
// path stays at mode.
TEST(TomlSource, ErrorsCarryThePathAndThePositionOfTheValue) {
    struct Case {
        std::string_view text;
        std::string message;
        std::string path;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"port = 70000", "invalid value: integer `70000`, expected u16", "port", 1, 8},
        {"port = 1.0", "invalid type: floating point `1.0`, expected u16", "port", 1, 8},
        {"mode = \"Fast\"", "unknown variant `Fast`, expected `fast` or `slow`", "mode", 1, 8},
        {"mode = 2", "wanted string or table", "mode", 1, 8},
        {"mode = { fast = 1 }", "invalid type: integer `1`, expected unit variant", "mode", 1, 17},
        {"ratio = \"x\"", "invalid type: string \"x\", expected f64", "ratio", 1, 9},
        {"port = 07:32:00", "invalid type: time `07:32:00`, expected u16", "port", 1, 8},
        {"steps = {}", "invalid type: map, expected a sequence", "steps", 1, 9},
        {"steps = [1]", "invalid type: integer `1`, expected struct Step", "steps[0]", 1, 10},
        // A missing member is reported at its table's header.
        {"port = 1\n\n[[steps]]\nname = \"a\"\n[[steps]]\nnote = \"n\"", "missing field `name`", "steps[1]", 5, 1},
        {"[[steps]]\nname = 1979-05-27T07:32:00Z", "invalid type: datetime `1979-05-27T07:32:00Z`, expected a string",
         "steps[0].name", 2, 8},
        // TOML has no null: a date where an optional stands is refused, not taken as absent.
        {"[[steps]]\nname = \"a\"\nnote = 1979-05-27", "invalid type: date `1979-05-27`, expected option",
         "steps[0].note", 3, 8},
    };
    for (const auto& c : cases) {
        auto plan = decode_toml<Plan>(c.text);
        // An ASSERT ends the whole test, so later cases don't run; it is needed because error()
        // may only be read when decoding failed.
        ASSERT_FALSE(plan) << c.text;
        const CodecError& e = plan.error();
        EXPECT_EQ(e.kind, ErrorKind::data) << c.text;
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.path_text(), c.path) << c.text;
        ASSERT_TRUE(e.position) << c.text;
        EXPECT_EQ(e.position->line, c.line) << c.text;
        EXPECT_EQ(e.position->column, c.column) << c.text;
    }
}

TEST(TomlSource, KeysAreVisitedInFileOrder) {
    // Both values are wrong; toml++ would hand out `mode` first.
    auto plan = decode_toml<Plan>("port = \"x\"\nmode = 5\n");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().path_text(), "port");

    // Neither the tables (b before a) nor the members of b (y before x) are in sorted order, so
    // sorting at either level would change the dump. The date shows up as a JSON string.
    auto table = parse_toml("zeta = 1\n[b]\ny = 2\nx = 1\n[a]\nd = 1979-05-27\n");
    ASSERT_TRUE(table);
    EXPECT_EQ(toml_to_json(*table).dump(), R"({"zeta":1,"b":{"y":2,"x":1},"a":{"d":"1979-05-27"}})");
}

TEST(TomlSource, SyntaxErrorsComeFromTheParserWithTheirPosition) {
    // A repeated key is refused by toml++ itself, before the codec runs. The message is only
    // checked for being non-empty, as its wording belongs to the library.
    auto table = parse_toml("a = 1\na = 2\n");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind, ErrorKind::syntax);
    ASSERT_TRUE(table.error().position);
    EXPECT_EQ(table.error().position->line, 2u);
    EXPECT_FALSE(table.error().message.empty());
}

TEST(TomlErrorText, QuotesTheLineWithACaretUnderTheColumn) {
    CodecError error;
    error.message = "invalid type: integer `5`, expected a string";
    error.path = {PathStep::member("a"), PathStep::member("é")};
    // Column 8 is the 5: tab, quote, é, quote, space, equals sign and space take the first seven.
    // The input line ends in \r\n, and the \r must not reach the quote.
    error.position = Position{2, 8};
    // The tab is kept and the two-byte character counts once, so the caret stands under the 5.
    EXPECT_EQ(toml_error_text("x = 1\n\t\"é\" = 5\r\n", error),
              "TOML parse error at line 2, column 8\n"
              "  |\n"
              "2 | \t\"é\" = 5\n"
              "  | \t      ^\n"
              "invalid type: integer `5`, expected a string for key `a.é`");

    // With no position the text isn't consulted, so an empty one will do.
    error.position.reset();
    error.path.clear();
    EXPECT_EQ(toml_error_text("", error), "TOML parse error: invalid type: integer `5`, expected a string");
}

} // namespace
} // namespace wyvel::codec
