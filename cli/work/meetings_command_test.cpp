#include "cli/work/meetings_command.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::cli {
namespace {

// A part of a minute counts as a whole one, at least one, and the count holds up to the largest
// times a record can carry.
TEST(MeetingLine, LengthRoundsUpToWholeMinutes) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::string> cases[] = {
        {0, 61'000, "2 min"},
        {0, 60'000, "1 min"},
        {0, 0, "1 min"},
        {5'000, 1'000, "1 min"},
        {0, most, "307445734561826 min"},
        {0, std::nullopt, "running"},
    };
    for (const auto& [started, ended, length] : cases) {
        api::meetings::MeetingSummary meeting;
        meeting.id = "m1";
        meeting.title = "Standup";
        meeting.started_ms = started;
        meeting.ended_ms = ended;
        EXPECT_EQ(print_meeting_line(meeting), "m1  1970-01-01 00:00 UTC  Standup  " + length) << ended.value_or(0);
    }
}

} // namespace
} // namespace wyvel::cli
