#pragma once
// The helper's one typeface, built into the program, for the few words its windows show.

#include <cstdint>
#include <memory>
#include <string_view>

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

} // namespace wyvel::pair_helper
