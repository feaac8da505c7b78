#include "core/base/text/decimal_text.hpp"
#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace wyvel {
namespace {

TEST(Hash, Sha256KnownDigests) {
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Utf8, LossyReplacesIllFormedSequences) {
    struct Case {
        std::string in, want;
    };
    const std::string r = "\xEF\xBF\xBD";
    Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xED\xA0\x80", r + r + r},                  // an encoded surrogate
        {"\xE2\x82", r},                              // truncated: one maximal subpart
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                          // overlong
        {"\xE2\x82x", r + "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want) << c.in;
}

TEST(Utf8, TextInACharsetBecomesUtf8WithUndecodableBytesReplaced) {
    const struct {
        std::string_view bytes, charset, text;
    } cases[] = {
        {"caf\xe9", "ISO-8859-1", "caf\xc3\xa9"},
        {"\x80 \x81", "windows-1252", "\xe2\x82\xac \xef\xbf\xbd"},
        {"caf\xc3\xa9 \xff", "", "caf\xc3\xa9 \xef\xbf\xbd"},
        {"caf\xc3\xa9", "UTF-8", "caf\xc3\xa9"},
        {"caf\xc3\xa9", "no-such-set", "caf\xc3\xa9"},
        {"a\xe3\x81", "utf-8", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_in_charset(c.bytes, c.charset), c.text) << c.charset;
}

TEST(Utf8, ValidityAgreesWithTheLossyForm) {
    // Long ASCII runs with the interesting byte at every offset of a 32-byte block and of the
    // eight-byte words after it.
    const std::string pieces[] = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xE2\x82", ""};
    for (const auto& piece : pieces) {
        for (std::size_t at = 0; at < 73; ++at) {
            for (std::size_t after : {0, 1, 9, 33}) {
                std::string text = std::string(at, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(is_utf8(text), utf8_lossy(text) == text) << at << " " << after;
            }
        }
    }
}

TEST(Utf8, ALimitInsideACharacterEndsBeforeIt) {
    struct Case {
        std::string_view text;
        std::size_t bytes;
        std::string_view kept;
    };
    const Case cases[] = {
        {"a\xc3\xa9", 2, "a"},
        {"a\xc3\xa9", 3, "a\xc3\xa9"},
        {"\xf0\x9f\x98\x80z", 3, ""},
        {"\xf0\x9f\x98\x80z", 4, "\xf0\x9f\x98\x80"},
        {"abc", 9, "abc"},
        // Bytes at hand that end inside a character lose it.
        {"a\xe2\x82", 9, "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_characters_within(c.text, c.bytes), c.kept) << c.bytes;
}

TEST(Text, CountsWithCommasAndAsciiCaseFolding) {
    const std::pair<std::uint64_t, std::string> counts[] = {
        {0, "0"},        {100, "100"},        {999, "999"},
        {1000, "1,000"}, {100000, "100,000"}, {1234567, "1,234,567"},
        {18446744073709551615u, "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, want] : counts) EXPECT_EQ(format_with_commas(n), want);
    EXPECT_TRUE(equals_ignoring_ascii_case("A Commit", "a commit"));
    EXPECT_FALSE(equals_ignoring_ascii_case("a commit", "a commit "));
    EXPECT_FALSE(equals_ignoring_ascii_case("\u00c9", "\u00e9")) << "only ASCII letters fold";
}

} // namespace
} // namespace wyvel
