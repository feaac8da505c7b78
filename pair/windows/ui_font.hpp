#pragma once
// The helper's one typeface, built into the program, for the few words its windows show.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace wyvel::pair_helper {

struct UiFont;

// None when the embedded face can't be read; windows then show no text.
std::shared_ptr<UiFont> load_ui_font();

// Writes `text` at `pixels` (0x00RRGGBB rows of `pitch` pixels), the pen starting at x and the
// baseline at y, mixing `colour` in by each glyph pixel's coverage; nothing outside the picture.
void draw_text(UiFont& font, unsigned size, std::uint32_t* pixels, int width, int height, int pitch, int x, int y,
               std::string_view text, std::uint32_t colour);

// The pen's advance for `text`.
int text_width(UiFont& font, unsigned size, std::string_view text);

// `text` as coverage, one byte a pixel: as wide as the glyphs' rounded advances, 1.3 sizes high,
// the baseline one size down.
struct TextBitmap {
    std::vector<std::uint8_t> coverage;
    int width = 1, height = 0, baseline = 0;
};
TextBitmap render_text_bitmap(UiFont& font, unsigned size, std::string_view text);

} // namespace wyvel::pair_helper
