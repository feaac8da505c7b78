#include "core/base/text/site_address.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wyvel {
namespace {

TEST(SiteAddress, ThePortIsLeftOutOnlyWhereItIsTheSchemesOwn) {
    struct Case {
        std::string scheme;
        std::uint16_t port;
        std::string address;
    };
    const Case cases[] = {
        {"http", 80, "http://shop.test"},
        {"https", 443, "https://shop.test"},
        {"http", 8080, "http://shop.test:8080"},
        {"https", 8443, "https://shop.test:8443"},
        // Each scheme's own port is the other's odd one.
        {"http", 443, "http://shop.test:443"},
        {"https", 80, "https://shop.test:80"},
    };
    for (const auto& c : cases) EXPECT_EQ(site_address(c.scheme, "shop.test", c.port), c.address) << c.scheme;
    EXPECT_EQ(site_address(true, "shop.test", 8080, 8443), "https://shop.test:8443");
    EXPECT_EQ(site_address(false, "shop.test", 8080, 8443), "http://shop.test:8080");
    EXPECT_EQ(site_address(false, "shop.test", 80, 8443), "http://shop.test");
}

} // namespace
} // namespace wyvel
