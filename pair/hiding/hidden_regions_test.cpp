// Which parts of the screen picture are painted over, how, and where the label goes.

#include "pair/screen/hatch_fill.hpp"
#include "pair/hiding/hidden_label.hpp"
#include "pair/hiding/hidden_regions.hpp"
#include "pair/windows/ui_font.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace wyvel::pair_helper {
namespace {

VisibleWindow window(std::uint64_t id, Rect r, bool hide = false, bool opaque = true, bool own = false) {
    VisibleWindow w;
    w.window = id;
    w.x = r.x;
    w.y = r.y;
    w.width = r.width;
    w.height = r.height;
    w.hide = hide;
    w.opaque = opaque;
    w.own = own;
    return w;
}

std::vector<Rect> pieces_of(const std::vector<HiddenPiece>& pieces) {
    std::vector<Rect> out;
    for (const auto& p : pieces) out.push_back(p.piece);
    return out;
}

TEST(HiddenPieces, WindowsInFrontCutHiddenOnes) {
    const Rect back{100, 100, 200, 100};
    struct Case {
        const char* name;
        std::vector<VisibleWindow> windows;  // topmost first
        WindowOverrides overrides;
        std::vector<Rect> pieces;
    };
    const Case cases[] = {
        {"a taller window covering the right half leaves the left half",
         {window(2, {200, 80, 200, 140}), window(1, back, true)}, {}, {{100, 100, 100, 100}}},
        {"one as high keeps the squares under its rounded left corners",
         {window(2, {200, 100, 200, 100}), window(1, back, true)},
         {},
         {{100, 100, 112, 12}, {100, 188, 112, 12}, {100, 112, 100, 76}}},
        {"a window under 24 pixels across is trimmed away", {window(2, {150, 150, 20, 20}), window(1, back, true)}, {}, {back}},
        {"hidden windows never cut each other",
         {window(2, {150, 120, 100, 50}, true), window(1, back, true)},
         {},
         {{150, 120, 100, 50}, back}},
        {"a click-through window that isn't hidden covers nothing",
         {window(2, {100, 100, 200, 100}, false, false), window(1, back, true)}, {}, {back}},
        {"a hidden app's window the host shows covers all but its rounded corners",
         {window(2, {100, 100, 200, 100}, true), window(1, back, false)},
         {{2}, {1}},
         {{100, 100, 12, 12}, {100, 188, 12, 12}, {288, 100, 12, 12}, {288, 188, 12, 12}}},
        {"shown and hidden at once stays hidden",
         {window(2, {100, 100, 200, 100}, true)}, {{2}, {2}}, {{100, 100, 200, 100}}},
        {"a click-through hidden window ignores the host's choice",
         {window(2, {100, 100, 200, 100}, true, false)}, {{2}, {}}, {{100, 100, 200, 100}}},
        {"nothing hidden, nothing blanked", {window(2, back)}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces_of(collect_hidden_pieces(c.windows, c.overrides, 12)), c.pieces) << c.name;
}

TEST(HiddenPieces, OnlyOwnWindowsAreLabelledOnTheirFirstLargestPiece) {
    // A window in front splits the own window into two equal halves, left and right.
    const auto pieces = collect_hidden_pieces(
        {window(3, {190, 0, 20, 400}), window(2, {0, 300, 400, 100}, true), window(1, {0, 0, 400, 200}, true, true, true)}, {}, 0);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_FALSE(pieces[0].labelled || pieces[1].labelled);  // not one of ours
    EXPECT_EQ(pieces[2].piece, (Rect{0, 0, 190, 200}));
    EXPECT_TRUE(pieces[2].labelled);
    EXPECT_EQ(pieces[3].piece, (Rect{210, 0, 190, 200}));
    EXPECT_FALSE(pieces[3].labelled);
    EXPECT_EQ(pieces[3].window, (Rect{0, 0, 400, 200}));
}

TEST(PiecesToFrame, RoundsOutwardToEvenPixelsAndFlagsOnlyRealEdges) {
    const SharedArea monitor{0, 0, 1920, 1080};
    // The left half of a window whose right half is covered, and one reaching past the monitor.
    const std::vector<HiddenPiece> pieces{{{100, 100, 100, 100}, {100, 100, 200, 100}, true},
                                          {{1800, -50, 200, 100}, {1800, -50, 200, 100}, false},
                                          {{5, 5, 3, 3}, {5, 5, 3, 3}, false}};
    const auto regions = pieces_to_frame(monitor, 1920, 1080, pieces);
    ASSERT_EQ(regions.size(), 3u);
    const auto& half = regions[0];
    EXPECT_EQ(std::tie(half.x, half.y, half.width, half.height), std::make_tuple(100u, 100u, 100u, 100u));
    EXPECT_TRUE(half.top && half.bottom && half.left && half.labelled);
    EXPECT_FALSE(half.right);
    const auto& beyond = regions[1];
    EXPECT_EQ(std::tie(beyond.x, beyond.y, beyond.width, beyond.height), std::make_tuple(1800u, 0u, 120u, 50u));
    EXPECT_TRUE(beyond.left && beyond.bottom);
    EXPECT_FALSE(beyond.top || beyond.right);
    EXPECT_EQ(std::tie(regions[2].x, regions[2].width), std::make_tuple(4u, 4u));  // 5..8 becomes 4..8

    // Half the desktop's size: everything halves.
    const auto small = pieces_to_frame(monitor, 960, 540, {pieces[0]});
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(std::tie(small[0].x, small[0].width), std::make_tuple(50u, 50u));
    EXPECT_TRUE(pieces_to_frame({0, 0, 0, 1080}, 1920, 1080, pieces).empty());
    EXPECT_TRUE(pieces_to_frame(monitor, 1, 1080, pieces).empty());
}

TEST(HatchPattern, FollowsTheFrameAndTheMonitor) {
    struct Case {
        std::uint32_t frame_height;
        double monitor_height;
        std::uint32_t period, border, radius;
    };
    const Case cases[] = {{1080, 1080, 11, 1, 8}, {2160, 2160, 23, 2, 8}, {540, 2160, 8, 1, 4}, {2160, 1080, 23, 2, 12}};
    for (const auto& c : cases) {
        const auto pattern = build_hatch_pattern(c.frame_height * 16 / 9, c.frame_height, {0, 0, c.monitor_height * 16 / 9, c.monitor_height});
        EXPECT_EQ(pattern.period, c.period) << c.frame_height;
        EXPECT_EQ(pattern.border_width, c.border) << c.frame_height;
        EXPECT_EQ(pattern.corner_radius, c.radius) << c.frame_height;
    }
    const auto pattern = build_hatch_pattern(1920, 1080, {0, 0, 1920, 1080});
    EXPECT_TRUE(hatch_matches(pattern, 1920, 1080, {0, 0, 1280, 1080}));
    EXPECT_FALSE(hatch_matches(pattern, 1920, 1080, {0, 0, 1920, 1081}));
    // Mostly the surface colour, with lines a little darker.
    EXPECT_EQ(*std::max_element(pattern.luma_period.begin(), pattern.luma_period.end()), yuv_of(hatch_surface).y);
    EXPECT_LT(*std::min_element(pattern.luma_period.begin(), pattern.luma_period.end()), yuv_of(hatch_surface).y);
}

struct Picture {
    std::uint32_t width, height;
    std::vector<std::uint8_t> y, u, v;
    Picture(std::uint32_t w, std::uint32_t h) : width(w), height(h), y(w * h, 16), u(w * h / 4, 128), v(w * h / 4, 128) {}
    I420Planes planes() { return {y.data(), u.data(), v.data(), width, height}; }
    std::uint8_t at(std::uint32_t x, std::uint32_t row) const { return y[row * width + x]; }
};

TEST(BlankRegion, PaintsOnlyTheRegionWithBordersOnRealEdges) {
    const auto pattern = build_hatch_pattern(64, 64, {0, 0, 64, 64});
    const auto p = pattern.period;
    auto surface = [&](std::uint32_t x, std::uint32_t row) { return pattern.luma_period[(x + p * 64 - row) % p]; };

    Picture middle(64, 64);
    blank_region(middle.planes(), pattern, {false, false, false, false, 8, 8, 32, 32, false});
    for (std::uint32_t row = 0; row < 64; ++row)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 8 && x < 40 && row >= 8 && row < 40;
            ASSERT_EQ(middle.at(x, row), inside ? surface(x, row) : 16) << x << "," << row;
        }

    Picture whole(64, 64);
    blank_region(whole.planes(), pattern, {true, true, true, true, 8, 8, 32, 32, false});
    EXPECT_EQ(whole.at(24, 8), pattern.border.y);   // top edge
    EXPECT_EQ(whole.at(39, 24), pattern.border.y);  // right edge
    EXPECT_EQ(whole.at(8, 8), 16);                  // outside the rounded corner
    EXPECT_EQ(whole.at(24, 24), surface(24, 24));
    EXPECT_EQ(whole.at(7, 24), 16);

    // Six rows high: corners of two pixels still round it.
    Picture thin(64, 64);
    blank_region(thin.planes(), pattern, {true, true, true, true, 8, 8, 32, 6, false});
    EXPECT_EQ(thin.at(8, 8), 16);
    EXPECT_EQ(thin.at(8, 9), pattern.border.y);
    EXPECT_EQ(thin.at(9, 9), surface(9, 9));
    EXPECT_EQ(thin.at(8, 14), 16);
}

TEST(BlankRegion, TheWindowInFrontIsPaintedLast) {
    const auto pattern = build_hatch_pattern(64, 64, {0, 0, 64, 64});
    Picture picture(64, 64);
    LabelCache labels;
    // Front first: its border is at column 20, inside the back one.
    blank_hidden_regions(picture.planes(), pattern,
                         {{true, true, true, true, 20, 20, 20, 20, false}, {false, false, false, false, 0, 0, 48, 48, false}}, labels,
                         nullptr);
    EXPECT_EQ(picture.at(30, 20), pattern.border.y);
}

TEST(HiddenLabel, SizeFollowsTheFrameAndMustFitWithItsMargin) {
    EXPECT_EQ(label_size_range(1080), (std::vector<std::uint32_t>{16, 14, 12, 10}));
    EXPECT_EQ(label_size_range(720), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(label_size_range(2160).front(), 32u);
    EXPECT_EQ(label_size_range(2160).back(), 10u);

    const auto sixteen = render_hidden_label(TextBitmap{}, 16);
    const auto ten = render_hidden_label(TextBitmap{}, 10);
    EXPECT_EQ(sixteen.height, 36u);
    EXPECT_EQ(ten.height, 22u);
    EXPECT_EQ(sixteen.width % 2, 0u);
    auto region = [](std::uint32_t w, std::uint32_t h) { return BlankRegion{true, true, true, true, 0, 0, w, h, true}; };
    EXPECT_TRUE(label_fits(sixteen, region(400, 54)));
    EXPECT_FALSE(label_fits(sixteen, region(400, 53)));
    EXPECT_TRUE(label_fits(ten, region(400, 48)));
    EXPECT_FALSE(label_fits(ten, region(159, 400)));
    EXPECT_FALSE(label_fits(ten, region(400, 47)));

    // Without a font a size is tried once and remembered as having no label.
    LabelCache cache;
    EXPECT_EQ(choose_hidden_label(cache, 1080, region(600, 200), nullptr), nullptr);
    EXPECT_EQ(cache.entries.size(), 4u);
    EXPECT_EQ(choose_hidden_label(cache, 1080, region(600, 200), nullptr), nullptr);
    EXPECT_EQ(cache.entries.size(), 4u);
}

TEST(HiddenLabel, IsDrawnCentredOnEvenPixels) {
    auto font = load_ui_font();
    ASSERT_TRUE(font);
    LabelCache cache;
    const BlankRegion region{true, true, true, true, 2, 2, 401, 121, true};
    const auto* label = choose_hidden_label(cache, 1080, region, font.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->height, 36u);
    Picture picture(420, 140);
    paint_hidden_label(picture.planes(), region, *label);
    // The pill's middle row: its fill, with the text's ink darker still somewhere along it.
    const std::uint32_t left = (2 + (401 - label->width) / 2) & ~1u, top = (2 + (121 - label->height) / 2) & ~1u;
    const std::uint32_t mid = top + label->height / 2;
    EXPECT_EQ(picture.at(left - 1, mid), 16);
    EXPECT_GT(picture.at(left + label->height / 2, top + 3), 200);
    std::uint8_t darkest = 255;
    for (std::uint32_t x = left; x < left + label->width; ++x) darkest = std::min(darkest, picture.at(x, mid));
    EXPECT_LT(darkest, 100);
    EXPECT_EQ(picture.at(left + label->width, mid), 16);
}

} // namespace
} // namespace wyvel::pair_helper
