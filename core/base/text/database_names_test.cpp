#include "core/base/text/database_names.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace wyvel {
namespace {

TEST(IsValidDbName, LengthFirstCharacterAndRefusedCharacters) {
    struct Case {
        std::string name;
        bool want;
    };
    const Case cases[] = {
        {"shop", true},
        {"my shop", true},
        {"shop-db.v2_x", true},
        {"café", true},
        {"データ", true},
        {"a-", true},
        {"x'y$z", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        // 64 bytes are the limit, not 64 characters.
        {fmt::format("{}éé{}", std::string(31, 'a'), std::string(30, 'a')), false},
        {"", false},
        {"-shop", false},
        {".shop", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a\"b", false},
        {"a*b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a|b", false},
        {"a\tb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"a\u0085", false},
        {"a\u00a0b", true},
        {"a\xff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_db_name(c.name), c.want) << '"' << c.name << '"';
}

TEST(DatabaseNameForSite, DashesAndDotsBecomeUnderscores) {
    EXPECT_EQ(database_name_for_site("my-shop.app"), "my_shop_app");
    EXPECT_EQ(database_name_for_site("shop"), "shop");
}

} // namespace
} // namespace wyvel
