#include "pair/windows/panel_drawing.hpp"

#include "pair/windows/ui_font.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

void blend(std::uint32_t& out, std::uint32_t colour, double a) {
    const auto alpha = static_cast<std::uint32_t>(std::clamp(a, 0.0, 1.0) * 255);
    auto channel = [&](int shift) {
        const auto o = (out >> shift) & 0xFF, c = (colour >> shift) & 0xFF;
        return ((o * (255 - alpha) + c * alpha) / 255) << shift;
    };
    out = channel(16) | channel(8) | channel(0);
}

std::uint32_t mix(std::uint32_t a, std::uint32_t b, double t) {
    std::uint32_t out = a;
    blend(out, b, t);
    return out;
}

} // namespace

double measure_text(UiFont* font, std::string_view text) {
    if (!font) return static_cast<double>(text.size()) * 12 * 0.72;
    if (text.empty()) return 1;
    return text_width(*font, 12, text) + 1;
}

void draw_panel_text(Surface& surface, UiFont* font, std::string_view text, double size, double x, double baseline) {
    if (!font) return;
    draw_text(*font, static_cast<unsigned>(std::lround(size)), surface.pixels.data(), surface.width, surface.height, surface.width,
              static_cast<int>(std::lround(x)), static_cast<int>(std::lround(baseline)), text, panel_text);
}

void fill_pill(Surface& surface, double x, double y, double w, double h, std::uint32_t colour, double border) {
    const double r = std::min(w, h) / 2;
    for (int row = std::max(0, static_cast<int>(y)); row < std::min(surface.height, static_cast<int>(std::ceil(y + h))); ++row)
        for (int col = std::max(0, static_cast<int>(x)); col < std::min(surface.width, static_cast<int>(std::ceil(x + w))); ++col) {
            const double px = col + 0.5, py = row + 0.5;
            const double qx = std::abs(px - (x + w / 2)) - (w / 2 - r), qy = std::abs(py - (y + h / 2)) - (h / 2 - r);
            const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
            const double a = std::clamp(0.5 - d, 0.0, 1.0);
            if (a <= 0) continue;
            const auto shade = border > 0 ? mix(panel_backdrop, colour, std::clamp(-d - border + 0.5, 0.0, 1.0)) : colour;
            blend(surface.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(surface.width) + static_cast<std::size_t>(col)],
                  shade, a);
        }
}

void fill_disc(Surface& surface, double cx, double cy, double radius, std::uint32_t colour, double inner) {
    for (int row = std::max(0, static_cast<int>(cy - radius - 1)); row < std::min(surface.height, static_cast<int>(cy + radius + 1)); ++row)
        for (int col = std::max(0, static_cast<int>(cx - radius - 1)); col < std::min(surface.width, static_cast<int>(cx + radius + 1));
             ++col) {
            const double d = std::hypot(col + 0.5 - cx, row + 0.5 - cy);
            double a = std::clamp(radius - d + 0.5, 0.0, 1.0);
            if (inner >= 0) a *= std::clamp(d - inner + 0.5, 0.0, 1.0);
            if (a > 0)
                blend(surface.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(surface.width) + static_cast<std::size_t>(col)],
                      colour, a);
        }
}

} // namespace wyvel::pair_helper
