#pragma once
// The pixels of the host's overlays: teal strips, the guest's name label, and the marks layer's
// round-tipped strokes on a key colour that the window cuts away.

#include "pair/screen/monitors.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

struct UiFont;

// A line of the marks layer: desktop points, 0x00RRGGBB, and how strongly it still shows.
struct Stroke {
    std::vector<std::pair<double, double>> points;
    std::uint32_t colour = 0;
    float alpha = 1;
};

inline constexpr std::uint32_t overlay_teal = 0x2FB4BB;
inline constexpr std::uint32_t overlay_navy = 0x1B2330;
inline constexpr std::uint32_t marks_key = 0xFF00FF;

// 0x00RRGGBB rows, top to bottom.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> data;
};
Pixels blank_pixels(int width, int height, std::uint32_t colour);

// The label's width for a name at scale 1, before its margins.
int pointer_label_text_width(UiFont& font, const std::string& name);
void paint_pointer_label(Pixels& pixels, UiFont& font, const std::string& name, double scale);

std::vector<std::pair<double, double>> map_stroke_points(const std::vector<std::pair<double, double>>& points, double origin_x,
                                                         double origin_y, double k);
// The strokes of `area` drawn onto a layer covering it; faded strokes are left out.
void paint_marks(Pixels& pixels, const SharedArea& area, const std::vector<Stroke>& strokes);

} // namespace wyvel::pair_helper
