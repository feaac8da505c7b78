#include "pair/windows/ui_font.hpp"

#include "core/base/utf8.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
extern const unsigned char wyvel_pair_ui_font[];
extern const unsigned char wyvel_pair_ui_font_end[];
}

namespace wyvel::pair_helper {

struct UiFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::mutex lock;  // a face is not safe to share between threads
    ~UiFont() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

std::shared_ptr<UiFont> load_ui_font() {
    auto font = std::make_shared<UiFont>();
    if (FT_Init_FreeType(&font->library) != 0) return nullptr;
    const auto size = static_cast<FT_Long>(wyvel_pair_ui_font_end - wyvel_pair_ui_font);
    if (FT_New_Memory_Face(font->library, wyvel_pair_ui_font, size, 0, &font->face) != 0) return nullptr;
    return font;
}

namespace {

template <class F>
void each_code_point(std::string_view text, F f) {
    for (std::size_t at = 0; at < text.size();) f(next_scalar(text, at));
}

} // namespace

void draw_text(UiFont& font, unsigned size, std::uint32_t* pixels, int width, int height, int pitch, int x, int y,
               std::string_view text, std::uint32_t colour) {
    std::lock_guard hold(font.lock);
    FT_Set_Pixel_Sizes(font.face, 0, size);
    int pen = x;
    const unsigned tr = (colour >> 16) & 0xFF, tg = (colour >> 8) & 0xFF, tb = colour & 0xFF;
    each_code_point(text, [&](char32_t point) {
        if (FT_Load_Char(font.face, point, FT_LOAD_RENDER) != 0) return;
        const auto* glyph = font.face->glyph;
        const auto& bitmap = glyph->bitmap;
        const int top = y - glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const int py = top + static_cast<int>(row);
            if (py < 0 || py >= height) continue;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const int px = pen + glyph->bitmap_left + static_cast<int>(col);
                if (px < 0 || px >= width) continue;
                const unsigned a = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col];
                if (a == 0) continue;
                auto& out = pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(pitch) + static_cast<std::size_t>(px)];
                const unsigned r = (a * tr + (255 - a) * ((out >> 16) & 0xFF)) / 255;
                const unsigned g = (a * tg + (255 - a) * ((out >> 8) & 0xFF)) / 255;
                const unsigned b = (a * tb + (255 - a) * (out & 0xFF)) / 255;
                out = (r << 16) | (g << 8) | b;
            }
        }
        pen += static_cast<int>(std::lround(static_cast<double>(glyph->advance.x) / 64.0));
    });
}

int text_width(UiFont& font, unsigned size, std::string_view text) {
    std::lock_guard hold(font.lock);
    FT_Set_Pixel_Sizes(font.face, 0, size);
    long pen = 0;
    each_code_point(text, [&](char32_t point) {
        if (FT_Load_Char(font.face, point, FT_LOAD_DEFAULT) == 0) pen += std::lround(font.face->glyph->advance.x / 64.0);
    });
    return static_cast<int>(pen);
}

TextBitmap render_text_bitmap(UiFont& font, unsigned size, std::string_view text) {
    std::lock_guard hold(font.lock);
    FT_Set_Pixel_Sizes(font.face, 0, size);
    long width = 0;
    each_code_point(text, [&](char32_t point) {
        if (FT_Load_Glyph(font.face, FT_Get_Char_Index(font.face, point), FT_LOAD_DEFAULT) == 0)
            width += std::lround(font.face->glyph->advance.x / 64.0);
    });
    TextBitmap out;
    out.width = static_cast<int>(std::max(1L, width));
    out.height = static_cast<int>(std::ceil(1.3 * size));
    out.baseline = static_cast<int>(size);
    out.coverage.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
    long pen = 0;
    each_code_point(text, [&](char32_t point) {
        // A character the face lacks draws its glyph 0, as its advance was counted.
        if (FT_Load_Glyph(font.face, FT_Get_Char_Index(font.face, point), FT_LOAD_RENDER) != 0) return;
        const auto* glyph = font.face->glyph;
        const auto& bitmap = glyph->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const long y = out.baseline - glyph->bitmap_top + static_cast<long>(row);
            if (y < 0 || y >= out.height) continue;
            for (unsigned col = 0; col < bitmap.width; ++col) {
                const long x = pen + glyph->bitmap_left + static_cast<long>(col);
                if (x < 0 || x >= out.width) continue;
                auto& cell = out.coverage[static_cast<std::size_t>(y * out.width + x)];
                cell = std::max(cell, bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + col]);
            }
        }
        pen += std::lround(glyph->advance.x / 64.0);
    });
    return out;
}

} // namespace wyvel::pair_helper
