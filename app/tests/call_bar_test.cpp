#include "app/windows/call_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(CallBarGlide, EasesOutAndEndsExactlyOnTheTarget) {
    EXPECT_DOUBLE_EQ(glide_ease(0), 0);
    EXPECT_NEAR(glide_ease(1), 1, 1e-9);
    EXPECT_NEAR(glide_ease(0.5), 0.9614, 1e-3);  // most of the way by half time: it slows into place
    double last = 0;
    for (double u = 0.05; u <= 1; u += 0.05) {
        EXPECT_GT(glide_ease(u), last) << u;
        last = glide_ease(u);
    }
    // Frames 16 ms apart from (100, 700) to (1100, 8): the last one is the target, not short of it.
    int frames = 0;
    GlideFrame f;
    while (!f.done && frames < 100) f = glide_frame(100, 700, 1100, 8, ++frames * glide_frame_ms / 1000.0);
    EXPECT_EQ(frames, 15);
    EXPECT_EQ(f.x, 1100);
    EXPECT_EQ(f.y, 8);
    EXPECT_EQ(glide_frame(0, 0, std::nan(""), 10, 0.3).x, 0);
    EXPECT_EQ(glide_frame(0, 0, 1e12, 0, 1).x, std::numeric_limits<int>::max());
}
