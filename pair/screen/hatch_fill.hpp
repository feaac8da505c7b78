#pragma once
// The placeholder painted over hidden windows in the outgoing I420 picture: a warm off-white
// surface with faint diagonal lines, bordered and rounded where the window's own edges are.

#include "pair/hiding/hidden_regions.hpp"

#include <cstdint>
#include <vector>

namespace wyvel::pair_helper {

struct Rgb {
    int r = 0, g = 0, b = 0;
};
struct Yuv {
    std::uint8_t y = 0, u = 0, v = 0;
};
// Studio-range BT.601, in integers, as every picture this helper makes.
Yuv yuv_of(Rgb colour);

inline constexpr Rgb hatch_surface{245, 242, 237};
inline constexpr Rgb hatch_ink{27, 35, 48};
inline constexpr Rgb hatch_border{133, 126, 115};

// One picture's planes, rows packed (the chroma planes half as wide and high).
struct I420Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    std::uint32_t width = 0, height = 0;  // even
};

struct HatchPattern {
    std::uint32_t frame_width = 0, frame_height = 0;
    double area_height = 0;
    std::uint32_t period = 0;
    std::uint32_t border_width = 1;
    std::uint32_t corner_radius = 4;
    Yuv border;
    std::vector<std::uint8_t> luma_period;
    std::vector<Yuv> chroma_period;
    // One period longer than a plane's row, so any row of a region is one copy.
    std::vector<std::uint8_t> luma_row, u_row, v_row;
};

HatchPattern build_hatch_pattern(std::uint32_t frame_width, std::uint32_t frame_height, const SharedArea& area);
bool hatch_matches(const HatchPattern& pattern, std::uint32_t frame_width, std::uint32_t frame_height, const SharedArea& area);

void blank_region(const I420Planes& planes, const HatchPattern& pattern, const BlankRegion& region);

struct LabelCache;
struct UiFont;
// Back to front, so windows in front cover the ones behind; labels where they fit.
void blank_hidden_regions(const I420Planes& planes, const HatchPattern& pattern, const std::vector<BlankRegion>& regions,
                          LabelCache& labels, UiFont* font);

} // namespace wyvel::pair_helper
