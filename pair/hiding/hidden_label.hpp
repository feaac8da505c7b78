#pragma once
// The "Hidden by Quenlo" pill over the largest piece of a hidden window of our own programs, so
// the people watching know why that part of the screen is empty.

#include "pair/screen/hatch_fill.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace wyvel::pair_helper {

struct HiddenLabel {
    std::uint32_t width = 0, height = 0;  // even
    std::vector<std::uint8_t> luma, alpha;
    std::vector<std::uint8_t> u, v, chroma_alpha;  // one a 2x2 block
};

// One label per size, made on first use; a size recorded without label had no font.
struct LabelCache {
    struct Entry {
        std::uint32_t size = 0;
        std::optional<HiddenLabel> label;
    };
    std::deque<Entry> entries;
};

struct TextBitmap;

// The sizes to try, largest first, for a picture `frame_height` rows high.
std::vector<std::uint32_t> label_size_range(std::uint32_t frame_height);
bool label_fits(const HiddenLabel& label, const BlankRegion& region);
const HiddenLabel* hidden_label_for_size(LabelCache& cache, std::uint32_t size, UiFont* font);
HiddenLabel render_hidden_label(const TextBitmap& text, std::uint32_t size);
// The largest label that fits the region; none when none does.
const HiddenLabel* choose_hidden_label(LabelCache& cache, std::uint32_t frame_height, const BlankRegion& region, UiFont* font);
void paint_hidden_label(const I420Planes& planes, const BlankRegion& region, const HiddenLabel& label);

} // namespace wyvel::pair_helper
