#include "pair/control/overlay_paint.hpp"

#include "pair/windows/ui_font.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

void stamp_disc(Pixels& pixels, double cx, double cy, double r, std::uint32_t colour) {
    const int top = std::max(static_cast<int>(std::floor(cy - r)), 0);
    const int bottom = std::min(static_cast<int>(std::ceil(cy + r)), pixels.height);
    const int left = std::max(static_cast<int>(std::floor(cx - r)), 0);
    const int right = std::min(static_cast<int>(std::ceil(cx + r)), pixels.width);
    for (int row = top; row < bottom; ++row)
        for (int col = left; col < right; ++col) {
            const double dx = col + 0.5 - cx, dy = row + 0.5 - cy;
            if (dx * dx + dy * dy <= r * r)
                pixels.data[static_cast<std::size_t>(row) * static_cast<std::size_t>(pixels.width) + static_cast<std::size_t>(col)] =
                    colour;
        }
}

} // namespace

Pixels blank_pixels(int width, int height, std::uint32_t colour) {
    Pixels pixels{std::max(width, 0), std::max(height, 0), {}};
    pixels.data.assign(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height), colour);
    return pixels;
}

int pointer_label_text_width(UiFont& font, const std::string& name) { return text_width(font, 13, name); }

void paint_pointer_label(Pixels& pixels, UiFont& font, const std::string& name, double scale) {
    std::ranges::fill(pixels.data, overlay_teal);
    draw_text(font, static_cast<unsigned>(std::lround(13 * scale)), pixels.data.data(), pixels.width, pixels.height, pixels.width,
              static_cast<int>(6 * scale), static_cast<int>(0.7 * pixels.height), name, overlay_navy);
}

std::vector<std::pair<double, double>> map_stroke_points(const std::vector<std::pair<double, double>>& points, double origin_x,
                                                         double origin_y, double k) {
    std::vector<std::pair<double, double>> out;
    out.reserve(points.size());
    for (const auto& [x, y] : points) out.emplace_back((x - origin_x) * k, (y - origin_y) * k);
    return out;
}

void paint_marks(Pixels& pixels, const SharedArea& area, const std::vector<Stroke>& strokes) {
    std::ranges::fill(pixels.data, marks_key);
    const double k = area.width > 0 ? pixels.width / area.width : 1.0;
    const double r = std::max(2 * k, 1.0);
    for (const auto& stroke : strokes) {
        if (stroke.alpha < 0.5f || stroke.points.empty()) continue;
        const auto points = map_stroke_points(stroke.points, area.x, area.y, k);
        stamp_disc(pixels, points.front().first, points.front().second, r, stroke.colour);
        for (std::size_t i = 1; i < points.size(); ++i) {
            const auto [px, py] = points[i - 1];
            const auto [x, y] = points[i];
            const double d = std::hypot(x - px, y - py);
            const int n = std::max(static_cast<int>(std::ceil(d / (r / 2))), 1);
            for (int j = 1; j <= n; ++j) {
                const double t = static_cast<double>(j) / n;
                stamp_disc(pixels, px + t * (x - px), py + t * (y - py), r, stroke.colour);
            }
        }
    }
}

} // namespace wyvel::pair_helper
