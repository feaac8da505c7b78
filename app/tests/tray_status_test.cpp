#include "app/windows/tray_status.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(TrayStatus, ANoteTakingMeetingThenACallThenAShare) {
    struct Case {
        const char* state;
        TrayStatus want;
    } cases[] = {
        {R"({})", TrayStatus::serving},
        {R"({"sites":[{"share":{"state":"live"}}]})", TrayStatus::sharing},
        {R"({"sites":[{"share":{"state":"starting"}}]})", TrayStatus::serving},
        {R"({"pair":{"state":"connecting"}})", TrayStatus::pairing},
        {R"({"pair":{}})", TrayStatus::pairing},
        {R"({"pair":{"state":"connecting"},"sites":[{},{"share":{"state":"live"}}]})", TrayStatus::pairing_sharing},
        {R"({"pair":{"state":"ended"},"sites":[{"share":{"state":"live"}}]})", TrayStatus::sharing},
        {R"({"meetings":{"recording":{}},"pair":{"state":"live"},"sites":[{"share":{"state":"live"}}]})", TrayStatus::notes},
        {R"({"meetings":{"recording":null}})", TrayStatus::serving},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_status_from_state(nlohmann::json::parse(c.state)), c.want) << c.state;
    EXPECT_EQ(tray_tooltip(TrayStatus::pairing_sharing), "Quenlo: in a Rova call and sharing");
    EXPECT_EQ(tray_tooltip(TrayStatus::notes), "Quenlo: taking notes");
    EXPECT_EQ(tray_tooltip(tray_status_from_key("stopped")), "Quenlo: not running");
    EXPECT_EQ(tray_status_from_key("nonsense"), TrayStatus::serving);
}

TEST(TrayStatus, UnreadLabel) {
    EXPECT_EQ(unread_label(false, 7), std::nullopt);
    EXPECT_EQ(unread_label(true, 7), "7");
    EXPECT_EQ(unread_label(true, 99), "99");
    EXPECT_EQ(unread_label(true, 100), "99+");
    EXPECT_EQ(unread_label(true, 123456), "99+");
}
