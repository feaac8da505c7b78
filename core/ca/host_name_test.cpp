#include "core/ca/host_name.hpp"

#include <gtest/gtest.h>

namespace wyvel::ca {
namespace {

TEST(HostName, AcceptsOnlyLabelsOfLettersDigitsAndHyphens) {
    const std::string label63(63, 'a');
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(name253.size(), 253u);
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"shop.test", true},     {"Shop-2.Test", true},       {"test", true},
        {label63 + ".test", true}, {name253, true},
        {"", false},             {".test", false},            {"shop..test", false},
        {"shop.test.", false},   {label63 + "a.test", false}, {name253 + "b", false},
        {"../x.test", false},    {"a/b.test", false},         {"*.shop.test", false},
        {"shop_1.test", false},  {"sh op.test", false},       {"caf\xc3\xa9.test", false},
        {std::string("a\0b.test", 8), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_host_name(c.name), c.ok) << c.name;
}

TEST(HostName, NormalisingDropsOneTrailingDotAndLowersAscii) {
    EXPECT_EQ(normalise_server_name("Shop.Test."), "shop.test");
    EXPECT_EQ(normalise_server_name("TEST"), "test");
    EXPECT_EQ(normalise_server_name("shop.test.."), std::nullopt);
    EXPECT_EQ(normalise_server_name("."), std::nullopt);
    EXPECT_EQ(normalise_server_name("../../x.test"), std::nullopt);
    EXPECT_EQ(normalise_server_name("x.test/.."), std::nullopt);
}

} // namespace
} // namespace wyvel::ca
