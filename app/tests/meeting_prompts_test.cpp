#include "app/meeting_prompts.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

namespace {

std::vector<std::string> titles(MeetingPrompts& prompts, const char* state) {
    std::vector<std::string> out;
    for (const auto& n : prompts.notices(nlohmann::json::parse(state))) out.push_back(n.title);
    return out;
}

using Titles = std::vector<std::string>;

} // namespace

TEST(MeetingPrompts, EachCallAndEachReadyMeetingOnce) {
    MeetingPrompts prompts;
    // No sinceMs right after start: nothing, as no call was asked about before.
    EXPECT_EQ(titles(prompts, R"({"meetings":{"call":{"asking":true}}})"), Titles{});
    const char* asking = R"({"meetings":{"on":true,"call":{"asking":true,"sinceMs":5,"question":"Take notes on this Zoom call?"}}})";
    EXPECT_EQ(titles(prompts, asking), Titles{"Take notes on this Zoom call?"});
    EXPECT_EQ(titles(prompts, asking), Titles{});
    EXPECT_EQ(titles(prompts, R"({"meetings":{"call":{"asking":true,"sinceMs":9,"question":7}}})"), Titles{"Take notes on this call?"});
    EXPECT_EQ(titles(prompts, R"({"meetings":{"call":{"asking":true}}})"), Titles{"Take notes on this call?"});
    const char* ready = R"({"meetings":{"ready":{"id":"m1","title":"Standup","minutes":15}}})";
    EXPECT_EQ(titles(prompts, ready), Titles{"Notes ready: Standup, 15 min"});
    EXPECT_EQ(titles(prompts, ready), Titles{});
    EXPECT_EQ(titles(prompts, R"({"meetings":{"ready":{"id":"m2"}}})"), Titles{"Notes ready: Call, 1 min"});
    auto take = prompts.notices(nlohmann::json::parse(R"({"meetings":{"call":{"asking":true,"sinceMs":12}}})"));
    ASSERT_EQ(take.size(), 1u);
    EXPECT_EQ(take[0].since, 12u);
    EXPECT_TRUE(meeting_notes_on(nlohmann::json::parse(asking)));
    EXPECT_FALSE(meeting_notes_on(nlohmann::json::parse(R"({"meetings":{"on":"yes"}})")));
}
