#include "core/base/text/base64.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wyvel {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
    for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
        auto text = base64_encode(bytes);
        EXPECT_EQ(base64_decode_strict(text), bytes) << text;
    }
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

TEST(Base64, OnlyTheCanonicalFormIsRead) {
    struct Case {
        std::string text;
        std::string fault;
    };
    const Case cases[] = {
        {"Zm8", "the length 3 isn't a multiple of 4"},
        {"Zm9v\nZm8=", "the length 9 isn't a multiple of 4"},
        {"Zm9v Zm8", "invalid character byte 0x20 at offset 4"},
        {"Zm-_", "invalid character '-' at offset 2"},
        {"Z===", "padding at offset 1 before the end"},
        {"Zm9=", "the last symbol at offset 2 has bits that aren't zero"},
        {"data:image/png;base64,iVBO", "the length 26 isn't a multiple of 4"},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode_strict(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.fault) << c.text;
    }
}

} // namespace
} // namespace wyvel
