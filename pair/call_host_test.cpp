// A sharing host's side of a call without the wire: what the daemon hears about marks, notices
// said once, and which guest input reaches the desktop.

#include "pair/control/call_marks.hpp"
#include "pair/control/guest_control.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace wyvel::pair_helper {
namespace {

struct SharingHost {
    std::shared_ptr<BoundedQueue<std::string>> sent = std::make_shared<BoundedQueue<std::string>>(256);
    Call call;

    explicit SharingHost(bool sharing) {
        to_helper::Start start;
        start.role = Role::host;
        start.peers = {{1, "Ann"}, {2, "Bo"}};
        start.host_sharing = sharing;
        call = make_call(start, ReportSender(sent), WindowProxy{}, {});
        call.capture_status->area = SharedArea{0, 0, 100, 100};
    }

    std::vector<nlohmann::json> reports() {
        std::vector<nlohmann::json> out;
        for (auto& text : sent->take_up_to(256)) out.push_back(nlohmann::json::parse(text));
        return out;
    }
};

nlohmann::json marks(int peer, bool on) { return {{"t", "marks"}, {"peer", peer}, {"on", on}}; }

TEST(CallMarks, TheDaemonHearsWhoseMarksCameAndWent) {
    SharingHost host(true);
    receive_mark(host.call, 2, R"({"t":"line","id":1,"points":[{"u":0.1,"v":0.1}]})");
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.2,"v":0.2}]})");
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.3,"v":0.3}],"end":true})");
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(2, true), marks(1, true)}));
    receive_mark(host.call, 1, R"({"t":"clear"})");
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(1, false)}));
    clear_marks(host.call);
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{marks(2, false)}));
    EXPECT_TRUE(host.call.marks.empty());
}

TEST(CallMarks, MarksForAScreenThisSideDoesntShareAreDropped) {
    SharingHost host(false);
    receive_mark(host.call, 1, R"({"t":"line","id":1,"points":[{"u":0.2,"v":0.2}]})");
    EXPECT_TRUE(host.call.marks.empty());
    EXPECT_TRUE(host.reports().empty());
}

TEST(CallNotices, TheSameNoticeIsShownOnceInTenSeconds) {
    SharingHost host(true);
    show_notice(host.call, "one");
    show_notice(host.call, "one");
    show_notice(host.call, "two");
    show_notice(host.call, "one");
    const auto notice = [](const char* text) { return nlohmann::json{{"t", "notice"}, {"text", text}}; };
    EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{notice("one"), notice("two"), notice("one")}));
}

std::string pointer_on(const e2e::VirtualDisplay& display) {
    auto run = e2e::run_child({{"/usr/bin/xdotool", "getmouselocation", "--shell"}, {{"DISPLAY", display.name()}}, {}}, std::chrono::seconds(10));
    return run.out.substr(0, run.out.find("SCREEN"));
}

TEST(CallControl, OnlyTheGuestInControlDrivesAndTypesOnlyIntoTheSharedWindow) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    const std::string earlier = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    {
        SharingHost host(true);
        const auto before = pointer_on(display);
        // Before anyone has control, and from a guest without it, input goes nowhere.
        relay_guest_input(host.call, 1, R"({"t":"move","at":{"u":0.25,"v":0.25}})");
        change_control(host.call, 1, 0);
        ASSERT_TRUE(host.call.injector);
        relay_guest_input(host.call, 2, R"({"t":"move","at":{"u":0.25,"v":0.25}})");
        EXPECT_EQ(pointer_on(display), before);
        relay_guest_input(host.call, 1, R"({"t":"move","at":{"u":0.25,"v":0.25}})");
        EXPECT_TRUE(e2e::eventually([&] { return pointer_on(display) == "X=25\nY=25\n"; }, std::chrono::seconds(5)))
            << pointer_on(display);

        // With one window shared, typing waits until that window is in front.
        host.call.shared_window = 12345;
        relay_guest_input(host.call, 1, R"({"t":"text","text":"x"})");
        relay_guest_input(host.call, 1, R"({"t":"text","text":"x"})");
        EXPECT_EQ(host.reports(), (std::vector<nlohmann::json>{
                                      {{"t", "notice"}, {"text", "Ann can only type in the window you share. Click it first."}}}));

        // Control given to the other guest ends Ann's.
        change_control(host.call, 2, 0);
        EXPECT_EQ(host.call.controller, 2);
        relay_guest_input(host.call, 1, R"({"t":"move","at":{"u":0.5,"v":0.5}})");
        EXPECT_EQ(pointer_on(display), "X=25\nY=25\n");
        change_control(host.call, std::nullopt, 0);
        EXPECT_FALSE(host.call.control_started_at);
    }
    if (earlier.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", earlier.c_str(), 1);
}

} // namespace
} // namespace wyvel::pair_helper
