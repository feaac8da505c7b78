/*
 * Checks the log filter's parsing and matching, the exact text of log lines, and the clock's
 * conversion to milliseconds. The filter is one for the whole process, so the filter test sets it
 * to info before each case and again at the end.
 */
#include "core/base/log.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

namespace wyvel {
namespace {

using log::Level;

TEST(LogFilter, DirectivesAndFallback) {
    struct Case {
        std::string text;
        bool parses;
        Level level;
        std::string target;
        bool enabled;
    };
    // In the rows that don't parse, the last column shows that the info filter set beforehand is
    // still in force. "wyveld=trace" silences "other" because no bare level is given.
    Case cases[] = {
        {"info", true, Level::info, "wyveld", true},
        {"info", true, Level::debug, "wyveld", false},
        {"DEBUG", true, Level::debug, "wyveld", true},
        {"warn", true, Level::info, "wyveld", false},
        {"wyveld=debug,warn", true, Level::debug, "wyveld", true},
        {"wyveld=debug,warn", true, Level::info, "other", false},
        {"wyveld=debug,warn", true, Level::debug, "wyveld::api", true},
        {"wyveld=debug,warn", true, Level::debug, "wyveldx", false},
        {"wyveld=trace", true, Level::error, "other", false},
        {"off", true, Level::error, "wyveld", false},
        {"", false, Level::info, "wyveld", true},
        {"loud", false, Level::info, "wyveld", true},
        {"wyveld=", false, Level::info, "wyveld", true},
        {"=debug", false, Level::info, "wyveld", true},
        {"info,,debug", false, Level::info, "wyveld", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(log::set_filter("info"));
        EXPECT_EQ(log::set_filter(c.text), c.parses) << c.text;
        EXPECT_EQ(log::enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
    }
    log::set_filter("info");
}

TEST(LogLine, FieldsAsKeyValue) {
    EXPECT_EQ(log::format_line(Level::info, "wyveld", "wyveld starting", {}), " INFO wyveld: wyveld starting");
    // The path is quoted for its space and the empty value so that it can be seen, while 5 stays
    // bare.
    EXPECT_EQ(log::format_line(Level::warn, "wyveld", "couldn't run", {{"path", "/tmp/a b"}, {"code", 5}, {"empty", ""}}),
              " WARN wyveld: couldn't run path=\"/tmp/a b\" code=5 empty=\"\"");
    // The newline comes out as a backslash and an n, so the record stays on one line.
    EXPECT_EQ(log::format_line(Level::error, "t", "m", {{"v", "say \"hi\"\n"}}), "ERROR t: m v=\"say \\\"hi\\\"\\n\"");
}

TEST(Clock, NowMsEdges) {
    using namespace std::chrono;
    // Times before the epoch come out as 0, not as a negative count.
    EXPECT_EQ(to_ms(system_clock::time_point(seconds(-5))), 0);
    EXPECT_EQ(to_ms(system_clock::time_point(milliseconds(1700000000123))), 1700000000123);
    auto now = now_ms();
    // A clock read in seconds would give a number about a thousand times too small and fail here.
    EXPECT_GT(now, 1700000000000);
}

} // namespace
} // namespace wyvel
