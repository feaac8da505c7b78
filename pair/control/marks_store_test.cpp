// How long marks stay, how much one partner may draw, and how they are painted.

#include "pair/control/marks_store.hpp"
#include "pair/control/overlay_paint.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;

const MarkClock::time_point t0{std::chrono::hours(1)};

mark::Line line(std::uint32_t id, std::size_t points, bool end = false) {
    return mark::Line{id, std::vector<Fraction>(points, Fraction{0.5, 0.5}), end};
}

TEST(MarksStore, AFinishedLineHoldsFourSecondsThenFadesForOne) {
    MarksStore store;
    ASSERT_TRUE(apply_mark(store, 1, line(1, 2, true), t0));
    const auto& kept = store.begin()->second;
    EXPECT_EQ(line_alpha(kept, t0 + 4s), 1.0f);
    EXPECT_FLOAT_EQ(line_alpha(kept, t0 + 4500ms), 0.5f);
    EXPECT_TRUE(marks_fading(store, t0 + 4500ms));
    EXPECT_FALSE(expire_marks(store, t0 + 4900ms));
    EXPECT_TRUE(expire_marks(store, t0 + 5s));
    EXPECT_TRUE(store.empty());
    // A line nobody finishes goes after ten quiet seconds, without a fade.
    apply_mark(store, 1, line(2, 1), t0);
    EXPECT_FALSE(expire_marks(store, t0 + 9900ms));
    EXPECT_FALSE(marks_fading(store, t0 + 9900ms));
    EXPECT_TRUE(expire_marks(store, t0 + 10s));
}

TEST(MarksStore, APartnerCantDrawWithoutBounds) {
    MarksStore store;
    for (int i = 0; i < 16; ++i) apply_mark(store, 1, line(7, 256), t0);
    EXPECT_EQ(store.at({1, 7}).points.size(), points_per_line);
    EXPECT_TRUE(apply_mark(store, 1, line(7, 0, true), t0));
    // A finished line never grows again.
    EXPECT_FALSE(apply_mark(store, 1, line(7, 3), t0));
    // Same id, other partner: another line.
    EXPECT_TRUE(apply_mark(store, 2, line(7, 1), t0));
    EXPECT_EQ(store.size(), 2u);

    for (std::uint32_t id = 100; id < 163; ++id) ASSERT_TRUE(apply_mark(store, 1, line(id, 1), t0 + 1s));
    EXPECT_FALSE(apply_mark(store, 1, line(500, 1), t0 + 1s));
    expire_marks(store, t0 + 5s);  // line 7 faded out
    EXPECT_TRUE(apply_mark(store, 1, line(500, 1), t0 + 5s));

    EXPECT_EQ(peers_with_marks(store), (std::set<std::uint8_t>{1, 2}));
    EXPECT_TRUE(apply_mark(store, 2, mark::Clear{}, t0));
    EXPECT_FALSE(apply_mark(store, 2, mark::Clear{}, t0));
    EXPECT_EQ(peers_with_marks(store), (std::set<std::uint8_t>{1}));
}

TEST(MarksStore, StrokesLandOnTheSharedAreaInTheirPeersColour) {
    MarksStore store;
    apply_mark(store, 2, mark::Line{1, {{0, 0}, {1.5, std::nan("")}}, false}, t0);
    const SharedArea area{100, 50, 200, 101};
    auto strokes = mark_strokes(store, area, t0);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].colour, 0xFF6B70u);
    EXPECT_EQ(strokes[0].points, (std::vector<std::pair<double, double>>{{100, 50}, {299, 100}}));
    EXPECT_TRUE(mark_strokes(store, std::nullopt, t0)[0].points.empty());
}

std::size_t painted(const Pixels& pixels) {
    return static_cast<std::size_t>(std::ranges::count_if(pixels.data, [](auto p) { return p != marks_key; }));
}

TEST(OverlayPaint, StrokesAreDiscsAlongTheLineAndFadedOnesVanish) {
    const SharedArea area{0, 0, 40, 40};
    auto pixels = blank_pixels(40, 40, 0);
    // One point: one dot of radius 2, the four pixels around its centre and their neighbours.
    paint_marks(pixels, area, {Stroke{{{10, 10}}, 0x2FB4BB, 1}});
    EXPECT_EQ(painted(pixels), 12u);
    EXPECT_EQ(pixels.data[10 * 40 + 10], 0x2FB4BBu);
    paint_marks(pixels, area, {Stroke{{{5, 20}, {15, 20}}, 0x2FB4BB, 1}});
    EXPECT_EQ(pixels.data[20 * 40 + 10], 0x2FB4BBu);
    EXPECT_EQ(pixels.data[20 * 40 + 25], marks_key);
    paint_marks(pixels, area, {Stroke{{{10, 10}}, 0x2FB4BB, 0.4f}, Stroke{{{-50, -50}, {-60, 500}}, 0x2FB4BB, 1}});
    EXPECT_EQ(painted(pixels), 0u);
    // A layer twice the area's size draws twice as thick.
    auto doubled = blank_pixels(80, 80, 0);
    paint_marks(doubled, area, {Stroke{{{10, 10}}, 0x2FB4BB, 1}});
    EXPECT_EQ(doubled.data[20 * 80 + 20], 0x2FB4BBu);
    EXPECT_GT(painted(doubled), 40u);
}

} // namespace
} // namespace wyvel::pair_helper
