// The host's overlays as the X server places them.

#include "pair/control/overlay_windows.hpp"
#include "pair/windows/ui_font.hpp"
#include "tests/support/child.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace wyvel::pair_helper {
namespace {

// "x,y wxh" of every mapped window with that name.
std::multiset<std::string> placed(const e2e::VirtualDisplay& display, const std::string& name) {
    auto found = e2e::run_child({{"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, {{"DISPLAY", display.name()}}, {}},
                                std::chrono::seconds(10));
    std::multiset<std::string> out;
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);) {
        auto shape = e2e::run_child({{"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, {{"DISPLAY", display.name()}}, {}},
                                    std::chrono::seconds(10));
        std::map<std::string, std::string> v;
        std::istringstream lines(shape.out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
        out.insert(v["X"] + "," + v["Y"] + " " + v["WIDTH"] + "x" + v["HEIGHT"]);
    }
    return out;
}

TEST(OverlayWindows, BracketsGiveWayToTheControlFrameAndComeBack) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    const std::string earlier = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    {
        auto set = make_overlay_set(load_ui_font());
        ASSERT_TRUE(set);
        update_sharing_frame(*set, true, SharedArea{100, 200, 40, 300});
        // Brackets half the area's narrow side long, 28 pixels on the long one, 3 thick.
        EXPECT_EQ(placed(display, "Rova sharing frame"),
                  (std::multiset<std::string>{"100,200 20x3", "100,200 3x28", "120,200 20x3", "137,200 3x28", "100,497 20x3",
                                              "100,472 3x28", "120,497 20x3", "137,472 3x28"}));
        update_control_frame(*set, SharedArea{100, 200, 40, 300});
        EXPECT_TRUE(placed(display, "Rova sharing frame").empty());
        EXPECT_EQ(placed(display, "Rova control frame"),
                  (std::multiset<std::string>{"100,200 40x4", "100,496 40x4", "100,200 4x300", "136,200 4x300"}));
        update_guest_pointer(*set, std::string("Ann"), 500, 400);
        auto label = placed(display, "Rova guest pointer");
        ASSERT_EQ(label.size(), 1u);
        EXPECT_TRUE(label.begin()->starts_with("514,418 ")) << *label.begin();
        EXPECT_TRUE(label.begin()->ends_with("x22")) << *label.begin();

        update_control_frame(*set, std::nullopt);
        EXPECT_TRUE(placed(display, "Rova control frame").empty());
        EXPECT_TRUE(placed(display, "Rova guest pointer").empty());
        EXPECT_EQ(placed(display, "Rova sharing frame").size(), 8u);
        update_sharing_frame(*set, false, SharedArea{});
        EXPECT_TRUE(placed(display, "Rova sharing frame").empty());
    }
    {
        // A desktop at twice the usual dots per inch gets brackets twice as long and thick.
        e2e::run_child({{"/usr/bin/xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t192\n"},
                        {{"DISPLAY", display.name()}},
                        {}},
                       std::chrono::seconds(10));
        auto set = make_overlay_set(nullptr);
        ASSERT_TRUE(set);
        update_sharing_frame(*set, true, SharedArea{0, 0, 200, 200});
        EXPECT_EQ(placed(display, "Rova sharing frame").count("0,0 56x6"), 1u);
    }
    if (earlier.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", earlier.c_str(), 1);
}

} // namespace
} // namespace wyvel::pair_helper
