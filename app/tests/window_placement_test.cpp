#include "app/windows/window_placement.hpp"

#include <gtest/gtest.h>

using namespace wyvel::app;

TEST(WindowPlacement, KeepOnScreen) {
    const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        Rect in, out;
    };
    for (const auto& [in, out] : std::initializer_list<Case>{
             {{100, 100, 800, 600}, {100, 100, 800, 600}},        // on the first monitor
             {{2500, 500, 400, 300}, {2500, 500, 400, 300}},      // on the second
             {{1840, 1040, 400, 300}, {1840, 1040, 400, 300}},    // exactly 80 x 40 showing
             {{1841, 1040, 400, 300}, {760, 390, 400, 300}},      // 79 wide on the first, nothing high on the second
             {{-1000, -1000, 500, 400}, {710, 340, 500, 400}},    // off every monitor: centred on the first
             {{5000, 0, 3000, 2000}, {0, 0, 1920, 1080}},         // and no larger than it
         })
        EXPECT_EQ(keep_on_screen(in, monitors), out) << in.x << "," << in.y;
    EXPECT_EQ(keep_on_screen({-9000, 0, 10, 10}, {}), (Rect{-9000, 0, 10, 10}));
}

TEST(WindowPlacement, NewPanelsOpenBesideTheMainWindow) {
    Floating panel{"a", "/logs", false, std::nullopt, false};
    EXPECT_EQ(panel_rect(panel, Rect{100, 50, 1180, 760}), (Rect{1296, 90, 420, 560}));
    EXPECT_EQ(panel_rect(panel, std::nullopt), (Rect{120, 120, 420, 560}));
    panel.rect = Rect{1, 2, 3, 4};
    EXPECT_EQ(panel_rect(panel, Rect{100, 50, 1180, 760}), (Rect{1, 2, 3, 4}));
}

TEST(WindowPlacement, NearTheMainWindow) {
    struct Case {
        Point pointer;
        Rect window;
        bool near;
    };
    for (const auto& [pointer, window, near] : std::initializer_list<Case>{
             {{0, 0}, {5000, 5000, 10, 10}, true},          // pointer on the client area's corner
             {{1000, 700}, {5000, 5000, 10, 10}, true},
             {{-1, 10}, {5000, 5000, 10, 10}, false},
             {{-500, -500}, {1060, 760, 100, 100}, true},   // window overlaps the 64 margin
             {{-500, -500}, {1064, 0, 100, 100}, false},    // touching the grown edge only
             {{-500, -500}, {-164, -164, 100, 100}, false},
             {{-500, -500}, {-163, -163, 100, 100}, true},
         })
        EXPECT_EQ(near_main_window(1000, 700, pointer, window), near) << window.x << "," << window.y;
    EXPECT_EQ(dock_hover_value("b", {1, 2}, {3, 4, 5, 6}),
              nlohmann::json::parse(R"({"id":"b","pointer":{"x":1.0,"y":2.0},"window":{"x":3.0,"y":4.0,"width":5.0,"height":6.0}})"));
}
