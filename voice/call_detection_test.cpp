#include "voice/call_detection.hpp"

#include <gtest/gtest.h>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;

TEST(CallDetection, MatchesOnlyEnabledMeetingApps) {
    std::vector<std::string> all{"zoom", "meet", "teams", "slack"};
    EXPECT_EQ(match_meeting_app("zoom", all), (DetectedCall{"zoom", "Zoom call", "zoom"}));
    EXPECT_EQ(match_meeting_app("Firefox-ESR", all), (DetectedCall{"meet", "call in Firefox", "firefox-esr"}));
    EXPECT_EQ(match_meeting_app("chromium", all), (DetectedCall{"meet", "call in your browser", "chromium"}));
    EXPECT_EQ(match_meeting_app("teams-for-linux", all)->name, "Microsoft Teams call");
    EXPECT_FALSE(match_meeting_app("zoom", {"slack"}));
    EXPECT_FALSE(match_meeting_app("zoom", {}));
    EXPECT_FALSE(match_meeting_app("parecord", all));
}

TEST(CallDetection, AnnouncesCallsSeenForTwoSecondsAndEndsThemAfterTwelve) {
    DetectedCall zoom{"zoom", "Zoom call", "zoom"};
    DetectedCall other_zoom{"zoom", "Zoom call", "zoom.real"};
    CallTracker tracker;
    EXPECT_TRUE(update_calls(tracker, 0s, {zoom}, false).empty());
    EXPECT_TRUE(update_calls(tracker, 1s, {other_zoom}, false).empty());
    auto started = update_calls(tracker, 2s, {zoom}, false);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].started);
    EXPECT_EQ(started[0].call.process, "zoom") << "the first process of an app names it";
    EXPECT_TRUE(update_calls(tracker, 13s, {}, false).empty());
    auto ended = update_calls(tracker, 14s, {}, false);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].started);

    // Seen once and gone: neither announced nor ended. A dictation holds back starts only.
    CallTracker brief;
    update_calls(brief, 0s, {zoom}, false);
    EXPECT_TRUE(update_calls(brief, 20s, {}, false).empty());
    CallTracker dictating;
    update_calls(dictating, 0s, {zoom}, false);
    EXPECT_TRUE(update_calls(dictating, 3s, {zoom}, true).empty());
    EXPECT_EQ(update_calls(dictating, 4s, {zoom}, false).size(), 1u);
    EXPECT_EQ(update_calls(dictating, 17s, {}, true).size(), 1u);
}

} // namespace
} // namespace wyvel::voice
