#include "pair/camera/camera_layout.hpp"

namespace wyvel::pair_helper {

using api::pair::CameraLayout;

std::pair<std::uint32_t, std::uint32_t> tile_grid(std::uint32_t count, CameraLayout layout) {
    const std::uint32_t n = count == 0 ? 1 : count;
    switch (layout) {
    case CameraLayout::row: return {n, 1};
    case CameraLayout::column: return {1, n};
    case CameraLayout::grid: break;
    }
    std::uint32_t columns = 1;
    while (static_cast<std::uint64_t>(columns) * columns < n) ++columns;
    return {columns, (n + columns - 1) / columns};
}

std::pair<std::uint32_t, std::uint32_t> tile_grid_size(std::uint32_t count, CameraLayout layout) {
    const auto [columns, rows] = tile_grid(count, layout);
    return {columns * 166 + 6, rows * 126 + 6};
}

std::vector<TileRect> layout_tiles(std::uint32_t count, CameraLayout layout, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t gap) {
    std::vector<TileRect> out;
    if (count == 0) return out;
    const auto [columns, rows] = tile_grid(count, layout);
    auto cell = [&](std::uint32_t side, std::uint32_t parts) -> std::uint32_t {
        const std::uint64_t gaps = static_cast<std::uint64_t>(gap) * (parts + 1);
        return side > gaps ? static_cast<std::uint32_t>((side - gaps) / parts) : 0;
    };
    const std::uint32_t cw = cell(width, columns), ch = cell(height, rows);
    std::uint32_t tw, th;
    if (static_cast<std::uint64_t>(ch) * 160 >= static_cast<std::uint64_t>(cw) * 120) {
        tw = cw;
        th = static_cast<std::uint32_t>(static_cast<std::uint64_t>(cw) * 120 / 160);
    } else {
        th = ch;
        tw = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ch) * 160 / 120);
    }
    for (std::uint32_t i = 0; i < count; ++i)
        out.push_back({gap + (cw - tw) / 2 + (i % columns) * (gap + cw), gap + (ch - th) / 2 + (i / columns) * (gap + ch), tw, th});
    return out;
}

} // namespace wyvel::pair_helper
