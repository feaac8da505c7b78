#include "core/backups/backups.hpp"

#include <gtest/gtest.h>

namespace wyvel::backups {
namespace {

TEST(BackupSchedule, TheDailyRunIsDueFromItsLocalTimeOfDay) {
    constexpr std::uint64_t day = 86'400'000;
    constexpr std::uint64_t midnight = 20'000 * day; // a UTC midnight
    struct Case {
        std::uint64_t now;
        std::int32_t offset_minutes;
        std::uint32_t minutes;
        std::uint64_t due;
    };
    const Case cases[] = {
        {midnight + 4 * 3'600'000, 0, 3 * 60, midnight + 3 * 3'600'000},       // after today's 03:00
        {midnight + 2 * 3'600'000, 0, 3 * 60, midnight - day + 3 * 3'600'000}, // before it: yesterday's
        {midnight + 3 * 3'600'000, 0, 3 * 60, midnight + 3 * 3'600'000},       // exactly at it
        // 03:00 at UTC+2 is 01:00 UTC; at 00:30 UTC it is already 02:30 there, so yesterday's.
        {midnight + 30 * 60'000, 120, 3 * 60, midnight - day + 1 * 3'600'000},
        {midnight + 2 * 3'600'000, -300, 0, midnight - day + 5 * 3'600'000},
        {1000, 0, 3 * 60, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daily_due_ms(c.now, c.offset_minutes, c.minutes), c.due) << c.now << " " << c.offset_minutes;
    }
    // Blanks around the time are the settings file's, not the time's; a hand-written + is a number's.
    const std::pair<const char*, std::uint32_t> times[] = {
        {"03:00", 180}, {"23:59", 1439}, {" 03:00 ", 180}, {"\t03:00\n", 180}, {"+3:00", 180}, {"3:000", 180}};
    for (const auto& [text, minutes] : times) EXPECT_EQ(parse_time_of_day(text), minutes) << text;
    for (const char* bad : {"24:00", "3:00", "03:60", "0300", "0:0", "ab:cd", "03: 0", "+:000", "03-00", "-3:00"})
        EXPECT_FALSE(parse_time_of_day(bad)) << bad;
}

} // namespace
} // namespace wyvel::backups
