// Which monitor a captured picture shows, and the screens a call offers to share.

#include "pair/screen/monitors.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::pair_helper {
namespace {

TEST(PickMonitor, SizeThenShapeThenPrimary) {
    const std::vector<MonitorInfo> two{{0, 0, 1920, 1080, 1920, 1080, false}, {1920, 0, 1920, 1080, 1920, 1080, true}};
    struct Case {
        std::uint32_t w, h;
        std::optional<Hint> hint;
        double x;
    };
    const Case cases[] = {
        {1920, 1080, std::nullopt, 1920},   // two fit: the primary
        {1920, 1080, Hint{1, 0}, 0},        // the hint picks the one it names
        {1280, 720, std::nullopt, 1920},    // the same shape
        {1000, 1000, std::nullopt, 1920},   // nothing fits: the primary
    };
    for (const auto& c : cases) {
        auto area = pick_monitor_in(two, c.w, c.h, c.hint);
        ASSERT_TRUE(area);
        EXPECT_EQ(area->x, c.x) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(pick_monitor_in({}, 1920, 1080, std::nullopt));
}

TEST(ListScreens, AVirtualDisplayOffersItsScreenFirst) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    ::setenv("DISPLAY", display.name().c_str(), 1);
    const auto screens = list_screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(write_from_helper(from_helper::Sources{{screens.front()}}),
              R"({"t":"sources","list":[{"kind":"screen","id":1,"title":"Display 1"}]})");
    auto area = pick_monitor(1920, 1080, std::nullopt);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 1920);
}

} // namespace
} // namespace wyvel::pair_helper
