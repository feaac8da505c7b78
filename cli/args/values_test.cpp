#include "cli/args/values.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli::args {
namespace {

struct ValueCase {
    ValueKind kind;
    std::string word;
    std::string stored;  // empty when refused
    std::string reason;
};

TEST(CliValues, NumbersAndTextAreCheckedWithTheirReasons) {
    const ValueCase cases[] = {
        {ValueKind::u64, "18446744073709551615", "18446744073709551615", ""},
        {ValueKind::u64, "18446744073709551616", "", "number too large to fit in target type"},
        {ValueKind::u64, "+7", "7", ""},
        {ValueKind::u64, "", "", "cannot parse integer from empty string"},
        {ValueKind::u64, "+", "", "invalid digit found in string"},
        {ValueKind::u64, "-1", "", "invalid digit found in string"},
        {ValueKind::u64, "1.5", "", "invalid digit found in string"},
        {ValueKind::u64, " 1", "", "invalid digit found in string"},
        {ValueKind::usize, "x", "", "invalid digit found in string"},
        {ValueKind::u8, "255", "255", ""},
        {ValueKind::u8, "256", "", "256 is not in 0..=255"},
        {ValueKind::u8, "-1", "", "-1 is not in 0..=255"},
        {ValueKind::u8, "0x1", "", "invalid digit found in string"},
        {ValueKind::u32, "4294967295", "4294967295", ""},
        {ValueKind::u32, "4294967296", "", "4294967296 is not in 0..=4294967295"},
        {ValueKind::u16, "65536", "", "65536 is not in 0..=65535"},
        {ValueKind::u32, "99999999999999999999", "", "number too large to fit in target type"},
        {ValueKind::text, "caf\xc3\xa9", "caf\xc3\xa9", ""},
        {ValueKind::text, "bad\xff", "", "invalid UTF-8 was detected"},
        {ValueKind::os_string, "bad\xff", "bad\xff", ""},
        {ValueKind::path, "bad\xff", "bad\xff", ""},
    };
    for (const auto& c : cases) {
        Arg arg = positional("value", "");
        arg.kind = c.kind;
        auto result = check_value(arg, c.word);
        if (c.stored.empty()) {
            ASSERT_FALSE(result.has_value()) << c.word;
            EXPECT_EQ(result.error(), c.reason) << c.word;
        } else {
            ASSERT_TRUE(result.has_value()) << c.word << ": " << result.error();
            EXPECT_EQ(*result, c.stored);
        }
    }
}

} // namespace
} // namespace wyvel::cli::args
