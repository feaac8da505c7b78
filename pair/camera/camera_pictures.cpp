#include "pair/camera/camera_pictures.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>

namespace wyvel::pair_helper {

namespace {

std::uint32_t even(std::uint32_t value) { return value & ~1u; }
std::uint32_t half(std::uint32_t value) { return (value + 1) / 2; }

} // namespace

I420Picture new_i420(std::uint32_t width, std::uint32_t height) {
    I420Picture out;
    out.width = width;
    out.height = height;
    out.y.assign(static_cast<std::size_t>(width) * height, 0);
    out.u.assign(static_cast<std::size_t>(half(width)) * half(height), 128);
    out.v.assign(out.u.size(), 128);
    return out;
}

I420Picture crop_i420(const I420Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    auto out = new_i420(width, height);
    for (std::uint32_t row = 0; row < height; ++row)
        std::copy_n(picture.y.begin() + static_cast<std::ptrdiff_t>((y + row) * picture.width + x), width,
                    out.y.begin() + static_cast<std::ptrdiff_t>(row * width));
    const auto chroma_width = width - width / 2, chroma_rows = height - height / 2;
    for (std::uint32_t row = 0; row < chroma_rows; ++row) {
        const auto from = static_cast<std::ptrdiff_t>((y / 2 + row) * half(picture.width) + x / 2);
        const auto to = static_cast<std::ptrdiff_t>(row * half(width));
        std::copy_n(picture.u.begin() + from, chroma_width, out.u.begin() + to);
        std::copy_n(picture.v.begin() + from, chroma_width, out.v.begin() + to);
    }
    return out;
}

I420Picture scale_i420(const I420Picture& picture, std::uint32_t width, std::uint32_t height) {
    auto out = new_i420(width, height);
    libyuv::I420Scale(picture.y.data(), static_cast<int>(picture.width), picture.u.data(), static_cast<int>(half(picture.width)),
                      picture.v.data(), static_cast<int>(half(picture.width)), static_cast<int>(picture.width),
                      static_cast<int>(picture.height), out.y.data(), static_cast<int>(width), out.u.data(),
                      static_cast<int>(half(width)), out.v.data(), static_cast<int>(half(width)), static_cast<int>(width),
                      static_cast<int>(height), libyuv::kFilterBilinear);
    return out;
}

std::optional<I420Picture> crop_to_four_by_three(const I420Picture& picture) {
    const std::uint64_t w0 = picture.width, h0 = picture.height;
    std::uint32_t w = 0, h = 0;
    if (4 * h0 < 3 * w0) {
        h = even(picture.height);
        if (h == 0) return std::nullopt;
        w = even(static_cast<std::uint32_t>(4 * h0 / 3));
    } else {
        if (3 * w0 < 8) return std::nullopt;
        h = static_cast<std::uint32_t>(2 * (3 * w0 / 8));
        w = even(picture.width);
    }
    if (w == 0) return std::nullopt;
    if (w == picture.width && h == picture.height) return picture;
    return crop_i420(picture, even((picture.width - w) / 2), even((picture.height - h) / 2), w, h);
}

std::vector<std::uint32_t> i420_to_rgb(const I420Picture& picture) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(picture.width) * picture.height);
    // libyuv's ARGB is B, G, R, A in memory: 0xAARRGGBB as a little-endian word.
    libyuv::I420ToARGB(picture.y.data(), static_cast<int>(picture.width), picture.u.data(), static_cast<int>(half(picture.width)),
                       picture.v.data(), static_cast<int>(half(picture.width)), reinterpret_cast<std::uint8_t*>(out.data()),
                       static_cast<int>(picture.width * 4), static_cast<int>(picture.width), static_cast<int>(picture.height));
    for (auto& pixel : out) pixel &= 0x00FFFFFF;
    return out;
}

CameraTiles& camera_tiles() {
    static CameraTiles tiles;
    return tiles;
}

void store_camera_frame(std::uint8_t key, const std::string& name, const I420Picture& picture) {
    auto cropped = crop_to_four_by_three(picture);
    if (!cropped) return;
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    auto& tile = store.tiles[key];
    tile.name = name;
    tile.picture = std::move(*cropped);
    tile.number = ++store.counter;
    tile.stored = std::chrono::steady_clock::now();
}

void remove_camera_tile(std::uint8_t key) {
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    store.tiles.erase(key);
}

} // namespace wyvel::pair_helper
