#pragma once
// Where the camera tiles go: 4:3 tiles centred in equal cells, as a row, a column or a grid.

#include "core/api/bodies/pair_bodies.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

struct TileRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TileRect&) const = default;
};

// Columns and rows for `count` tiles (at least one of each).
std::pair<std::uint32_t, std::uint32_t> tile_grid(std::uint32_t count, api::pair::CameraLayout layout);
// The window size that fits the tiles at 160 x 120 with 6 pixels between and around them.
std::pair<std::uint32_t, std::uint32_t> tile_grid_size(std::uint32_t count, api::pair::CameraLayout layout);
std::vector<TileRect> layout_tiles(std::uint32_t count, api::pair::CameraLayout layout, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t gap);

} // namespace wyvel::pair_helper
