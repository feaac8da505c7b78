#include "core/config/php_settings.hpp"

#include <gtest/gtest.h>

namespace wyvel::config {
namespace {

TEST(PhpSettings, Sizes) {
    for (std::string_view size : {"512M", "1g", " 100k ", "64", "-1"}) EXPECT_TRUE(is_php_size(size)) << size;
    for (std::string_view size : {"", "M", "1.5G", "10MB", "-2", "1 M", "2KMg", "64kK"})
        EXPECT_FALSE(is_php_size(size)) << size;
}

TEST(PhpSettings, ChecksOfAChangeThroughTheApi) {
    struct Case {
        PhpSettings settings;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {{"512M", "100M", 120}, std::nullopt},
        {{"-1", "100M", 0}, std::nullopt},
        {{"lots", "100M", 1}, "Memory limit lots isn't a size like 512M"},
        {{"512M", " -1 ", 1}, "Upload size  -1  isn't a size like 100M"},
        {{"512M", "1.5M", 1}, "Upload size 1.5M isn't a size like 100M"},
        // Sizes PHP itself refuses at its start.
        {{"0", "100M", 1}, "Memory limit 0 is too small for PHP to start: give 2M or more, or -1 for no limit."},
        {{"1K", "100M", 1}, "Memory limit 1K is too small for PHP to start: give 2M or more, or -1 for no limit."},
        {{"2M", "100M", 1}, std::nullopt},
        {{"8589934591G", "100M", 1}, std::nullopt},
        {{"8589934592G", "100M", 1},
         "Memory limit 8589934592G is more than PHP can count: give a size like 512M, or -1 for no limit."},
        {{"99999999999999999999M", "100M", 1},
         "Memory limit 99999999999999999999M is more than PHP can count: give a size like 512M, or -1 for no limit."},
        {{"512M", "99999999999999999999", 1},
         "Upload size 99999999999999999999 is more than PHP can count: give a size like 100M."},
    };
    for (const auto& c : cases) EXPECT_EQ(check_php_settings(c.settings), c.refusal) << c.settings.memory_limit;

    XdebugSettings xdebug;
    EXPECT_EQ(check_xdebug_settings(xdebug), std::nullopt);
    xdebug.modes = {};
    EXPECT_EQ(check_xdebug_settings(xdebug), std::nullopt);
    xdebug.port = 80;
    EXPECT_EQ(check_xdebug_settings(xdebug), "Choose a port from 1024 up");
    xdebug.modes = {"debug", "Trace", "nope"};
    EXPECT_EQ(check_xdebug_settings(xdebug), "Trace isn't an Xdebug mode");
}

} // namespace
} // namespace wyvel::config
