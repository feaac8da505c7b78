#include "core/project/file/composer_files.hpp"
#include "core/project/version_constraint.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

constexpr auto yes = ConstraintAnswer::yes;
constexpr auto no = ConstraintAnswer::no;
constexpr auto undecided = ConstraintAnswer::undecided;

VersionTriple v(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, int parts = 3) {
    return {major, minor, patch, parts};
}

TEST(ParseVersion, DigitsOnlyUpToFourParts) {
    struct Case {
        std::string_view text;
        std::optional<VersionTriple> expected;
    };
    const Case cases[] = {
        {"8.3", v(8, 3, 0, 2)},      {"8", v(8, 0, 0, 1)},     {"8.3.1", v(8, 3, 1, 3)},
        {"8.3.1.9", v(8, 3, 1, 3)},  {"v8.3", std::nullopt},   {" 8.3", std::nullopt},
        {"8.x", std::nullopt},       {"", std::nullopt},       {"8.3.1.9.1", std::nullopt},
        {"8..3", std::nullopt},      {"+8", std::nullopt},     {"8.3.1.x", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_version(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text;
            EXPECT_EQ(got->parts, c.expected->parts) << c.text;
        }
    }
}

TEST(ConstraintAlternative, OperatorsGiveTheirBounds) {
    using enum CompareOp;
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view text;
        std::vector<Comparator> expected;
    };
    const Case cases[] = {
        {"^0.3", {{at_least, v(0, 3, 0)}, {less, v(0, 4, 0)}}},
        {"^0.0.3", {{at_least, v(0, 0, 3)}, {less, v(0, 0, 4)}}},
        {"^0", {{at_least, v(0, 0, 0)}, {less, v(1, 0, 0)}}},
        {"^0.0", {{at_least, v(0, 0, 0)}, {less, v(0, 1, 0)}}},
        {"~8.1.0", {{at_least, v(8, 1, 0)}, {less, v(8, 2, 0)}}},
        {"~8.1", {{at_least, v(8, 1, 0)}, {less, v(9, 0, 0)}}},
        {"1.0 - 2", {{at_least, v(1, 0, 0)}, {less, v(3, 0, 0)}}},
        {"1.0 - 2.1", {{at_least, v(1, 0, 0)}, {less, v(2, 2, 0)}}},
        {"1.0 - 2.1.5", {{at_least, v(1, 0, 0)}, {at_most, v(2, 1, 5)}}},
        {">= 8.1, < 8.4", {{at_least, v(8, 1, 0)}, {less, v(8, 4, 0)}}},
        {">=v8.1@dev", {{at_least, v(8, 1, 0)}}},
        {">=8.1-RC1", {{at_least, v(8, 1, 0)}}},
        {"!=8.2 <>8.3 ==8.4 =8.5 8.6 <=9 >7", {{not_equal, v(8, 2, 0)}, {not_equal, v(8, 3, 0)}, {equal, v(8, 4, 0)},
                                             {equal, v(8, 5, 0)}, {equal, v(8, 6, 0)}, {at_most, v(9, 0, 0)},
                                             {greater, v(7, 0, 0)}}},
        {"8.x", {{at_least, v(8, 0, 0)}, {less, v(9, 0, 0)}}},
        {"8.2.*", {{at_least, v(8, 2, 0)}, {less, v(8, 3, 0)}}},
        {"*", {}},
        {"X\t,x", {}},
        {"^18446744073709551615", {{at_least, v(top, 0, 0)}, {less, v(top, 0, 0)}}},
    };
    for (const auto& c : cases) {
        auto got = parse_constraint_alternative(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
    for (std::string_view bad : {"", " , ", ">=", "^8.1 >=", "8.1.2.x", "foo", "1.0 - ", "8.3\n"})
        EXPECT_FALSE(parse_constraint_alternative(bad)) << bad;
}

TEST(PhpConstraintMatches, LinesStandForTheirNewestPatch) {
    struct Case {
        std::string_view constraint;
        std::string_view version;
        ConstraintAnswer expected;
    };
    const Case cases[] = {
        {"^8.1", "8.1", yes},        {"^8.1", "8.4", yes},          {"^8.1", "9.0", no},
        {">=8.1 <8.3", "8.2", yes},  {">=8.1 <8.3", "8.3", no},     {"8.2.x", "8.2", yes},
        {"8.2.x", "8.3", no},        {"8.2", "8.2", no},            {"~8.1.0", "8.1", yes},
        {"~8.1.0", "8.2", no},       {"^7.4 || ^8.0", "8.3", yes},  {"^7.4 || ^8.0", "9.1", no},
        {">= 8.1, < 8.4", "8.3", yes}, {"*", "8.0", yes},           {"x", "8.6", yes},
        {"", "8.3", undecided},      {"^8.1 |", "8.3", undecided},  {"^8.1 | ^7.4", "8.3", undecided},
        {"8.1.2.x", "8.1", undecided}, {"foo", "8.3", undecided},   {"^8.1", "8.3.1", undecided},
        {"^8.1", "8", undecided},    {"^8.1 ||", "8.3", undecided}, {">=8.1 || foo", "8.3", undecided},
    };
    for (const auto& c : cases)
        EXPECT_EQ(php_constraint_matches(c.constraint, c.version), c.expected) << c.constraint << " / " << c.version;
}

class ComposerFiles : public TempFolderTest {};

TEST_F(ComposerFiles, PhpRequireIsAStringOnly) {
    struct Case {
        std::string_view file;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"require": {"php": " ^8.1 "}})", " ^8.1 "},
        {R"({"require": {"php": 8.1}})", std::nullopt},
        {R"({"require": {"php": {"v": "8"}}})", std::nullopt},
        {R"({"require": ["php"]})", std::nullopt},
        {R"({"require": {"php": "^8.1"})", std::nullopt},
        {"{\"require\": {\"php\": \"^8.1\xff\"}}", std::nullopt},
        {"[]", std::nullopt},
    };
    EXPECT_EQ(composer_php_require(dir), std::nullopt);
    for (const auto& c : cases) {
        write_file(dir / "composer.json", c.file);
        EXPECT_EQ(composer_php_require(dir), c.expected) << c.file;
    }
}

TEST_F(ComposerFiles, RequirementsLessWhatTheProjectProvides) {
    EXPECT_TRUE(composer_requirements(dir).empty());

    write_file(dir / "composer.json", R"({
        "require": {"php": "^8.1", "ext-redis": "*", "laravel/framework": "^11"},
        "require-dev": {"ext-xdebug": "*"},
        "config": {"platform": {"php": "8.2"}},
        "provide": {"psr/log-implementation": "1.0"},
        "replace": {"symfony/polyfill-php80": "*"}})");
    write_file(dir / "composer.lock", R"({
        "packages": [
            {"name": "a/a", "require": {"ext-mbstring": "*", "psr/log-implementation": "1.0"}},
            {"name": "b/b", "require": {"ext-intl": "*"}, "provide": {"ext-intl": "*"}},
            {"name": "c/c", "replace": {"ext-json": "*"}}],
        "packages-dev": [{"name": "d/d", "require": {"ext-pcov": "*", "ext-json": "*"}}],
        "platform": {"ext-gd": "*"},
        "platform-dev": {"ext-zip": "*"},
        "platform-overrides": {"ext-zip": "1.0"}})");
    EXPECT_EQ(composer_requirements(dir),
              (std::set<std::string>{"ext-gd", "ext-mbstring", "ext-pcov", "ext-redis", "ext-xdebug",
                                     "laravel/framework"}));

    // A broken composer.json is ignored while the lock still counts; arrays where objects belong
    // contribute nothing.
    write_file(dir / "composer.json", "{not json");
    write_file(dir / "composer.lock", R"({"packages": {"x": 1}, "packages-dev": [{"require": ["ext-a"]}],
        "platform": {"ext-gd": "*"}})");
    EXPECT_EQ(composer_requirements(dir), (std::set<std::string>{"ext-gd"}));
}

} // namespace
} // namespace wyvel::project
