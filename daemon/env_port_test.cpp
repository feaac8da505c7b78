#include "daemon/env_port.hpp"

#include <gtest/gtest.h>

namespace wyvel::daemon {
namespace {

TEST(EnvPortTest, ParsesWholeDecimalPortsOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"8000", 8000}, {"+443", 443}, {"0", 0}, {"65535", 65535}, {"65536", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"80a", std::nullopt}, {" 80", std::nullopt}, {"-1", std::nullopt},
        {"++80", std::nullopt}, {"http", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << c.text;
}

} // namespace
} // namespace wyvel::daemon
