#pragma once
// Camera pictures as the call passes them around: planar I420, cropped to 4:3 and scaled with
// libyuv, and the one process-wide store of the newest picture of every camera tile.

#include "core/api/bodies/pair_bodies.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

// Luma rows of `width` bytes, chroma rows of (width + 1) / 2 bytes, (height + 1) / 2 rows.
struct I420Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> y, u, v;
};

I420Picture new_i420(std::uint32_t width, std::uint32_t height);
// The rectangle at (x, y); x and y even.
I420Picture crop_i420(const I420Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
I420Picture scale_i420(const I420Picture& picture, std::uint32_t width, std::uint32_t height);
// The centred 4:3 area with even sides, or nothing for a picture too small to have one.
std::optional<I420Picture> crop_to_four_by_three(const I420Picture& picture);
// 0x00RRGGBB pixels.
std::vector<std::uint32_t> i420_to_rgb(const I420Picture& picture);

// The tile key of this side's own camera; the partners' tiles are keyed by their peer id.
inline constexpr std::uint8_t own_camera_key = 255;

struct CameraTile {
    std::string name;
    I420Picture picture;
    std::uint64_t number = 0;  // grows by one with every stored picture, across tiles
    std::chrono::steady_clock::time_point stored{};
};

struct CameraTiles {
    std::mutex lock;
    std::map<std::uint8_t, CameraTile> tiles;
    std::uint64_t counter = 0;
    api::pair::CameraLayout layout = api::pair::CameraLayout::row;
    bool hide_own = false;
    // The width each shown partner's camera takes on screen, as the cameras window last drew it.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> wanted_widths;
};

CameraTiles& camera_tiles();
// Crops to 4:3 and keeps it as the tile's newest picture; a picture too small to crop is dropped.
void store_camera_frame(std::uint8_t key, const std::string& name, const I420Picture& picture);
void remove_camera_tile(std::uint8_t key);

} // namespace wyvel::pair_helper
