#include "app/call_bar.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(CallBarPlace, AFileIsReadWholeOrNotAtAll) {
    struct Case {
        const char* text;
        BarPlace want;
    } cases[] = {
        {R"({"place":"right"})", {Place::right, BarLayout::horizontal}},
        {R"({"place":"bottom-left","layout":"vertical","other":1})", {Place::bottom_left, BarLayout::vertical}},
        {R"({"place":"middle"})", {}},
        {R"({"place":"right","place":"left"})", {}},
        {R"({"layout":5})", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_bar_place_text(c.text), c.want) << c.text;
    const BarPlace place{Place::top_right, BarLayout::vertical};
    EXPECT_EQ(write_bar_place_text(place), "{\n  \"place\": \"top-right\",\n  \"layout\": \"vertical\"\n}");
    EXPECT_EQ(read_bar_place_text(write_bar_place_text(place)), place);
}

TEST(CallBarPlace, WindowRectangles) {
    const Rect area{0, 0, 1280, 800};
    struct Case {
        Place place;
        bool vertical, room;
        double w, h;
        Rect want;
    } cases[] = {
        // Centred 8 px below the top.
        {Place::top, false, false, 884, 140, {198, 8, 884, 140}},
        // Standing at the right with its room on the left, at least 480 tall, centred where the bar would be.
        {Place::right, true, true, 112, 400, {1280 - 112 - 8 - 440, 160, 552, 480}},
        // Lying at the bottom left with a menu: wider to the right, taller upward.
        {Place::bottom_left, false, true, 200, 76, {8, 800 - 76 - 8 - 460, 340, 536}},
        // Wider than the area: kept inside at its left edge.
        {Place::top, false, false, 1280, 200, {0, 8, 1280, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(place_bar_rect(area, c.place, c.vertical, c.room, c.w, c.h), c.want) << int(c.place);
    // A tiny work area: clipped, never below 1 x 1.
    const Rect small = place_bar_rect(Rect{0, 0, 100, 50}, Place::bottom, false, true, 100, 50);
    EXPECT_GE(small.width, 1);
    EXPECT_GE(small.height, 1);
    EXPECT_LE(small.y + small.height, 50);
}

TEST(CallBarSnap, TheNearestTargetWins) {
    const auto targets = snap_targets(1280, 800, false);
    ASSERT_EQ(targets.size(), 8u);
    EXPECT_EQ(targets[0].place, Place::top_left);
    EXPECT_EQ(targets[0].rect, (Rect{20, 20, 240, 52}));
    EXPECT_EQ(targets[3].rect, (Rect{20, 280, 52, 240}));  // left always stands
    EXPECT_EQ(snap_targets(1280, 800, true)[0].rect, (Rect{20, 20, 52, 240}));
    EXPECT_EQ(nearest_bar_place(1280, 800, 640, 10, false), Place::top);
    EXPECT_EQ(nearest_bar_place(1280, 800, 1270, 790, false), Place::bottom_right);
    EXPECT_EQ(nearest_bar_place(1280, 800, 40, 400, false), Place::left);
    EXPECT_EQ(drop_layout(Place::left, BarLayout::horizontal), BarLayout::vertical);
    EXPECT_EQ(drop_layout(Place::bottom, BarLayout::vertical), BarLayout::horizontal);
    EXPECT_EQ(drop_layout(Place::top_right, BarLayout::vertical), BarLayout::vertical);
}
