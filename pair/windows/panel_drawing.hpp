#pragma once
// The drawing kit of the host's small windows: pills, discs and text on 0x00RRGGBB pixels.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wyvel::pair_helper {

struct UiFont;

inline constexpr std::uint32_t panel_text = 0x1B2330;
inline constexpr std::uint32_t panel_backdrop = 0xD8D2C7;
inline constexpr std::uint32_t panel_face = 0xFBF9F6;

struct Surface {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    Surface(int w, int h, std::uint32_t colour)
        : pixels(static_cast<std::size_t>(std::max(w, 1)) * static_cast<std::size_t>(std::max(h, 1)), colour), width(std::max(w, 1)),
          height(std::max(h, 1)) {}
};

// Measured at 12 pixels; estimated without a font.
double measure_text(UiFont* font, std::string_view text);
void draw_panel_text(Surface& surface, UiFont* font, std::string_view text, double size, double x, double baseline);
// A rounded rectangle; with a border, its edge shows the backdrop colour.
void fill_pill(Surface& surface, double x, double y, double w, double h, std::uint32_t colour, double border = 0);
void fill_disc(Surface& surface, double cx, double cy, double radius, std::uint32_t colour, double inner = -1);

} // namespace wyvel::pair_helper
