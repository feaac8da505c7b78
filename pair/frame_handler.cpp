#include "pair/frame_handler.hpp"

#include "core/base/log.hpp"

#include <gst/video/video.h>

#include <cstring>

namespace wyvel::pair_helper {

namespace {

bool hiding_configured(HidingSettings& hiding) {
    std::lock_guard hold(hiding.lock);
    return hiding.hide_wyvel || !hiding.hidden_apps.empty();
}

GstSample* wrap(GstBuffer* buffer, const char* format, int width, int height) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return sample;
}

} // namespace

void hatch_i420(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int width, int height) {
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            y[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col)] =
                ((col + row) / 12) % 2 ? 70 : 40;
    const std::size_t chroma = static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2);
    std::memset(u, 128, chroma);
    std::memset(v, 128, chroma);
}

GstSample* handle_frame(FrameState& state, const CapturedPicture& picture) {
    const int width = std::max(2, picture.width & ~1);
    const int height = std::max(2, picture.height & ~1);
    if (std::exchange(state.first, false)) {
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.started);
        log::info("wyvel_pair::screen", "sharing the screen", {{"w", width}, {"h", height}, {"after_ms", after.count()}});
        auto area = state.locate(width, height, picture.top_left);
        {
            std::lock_guard hold(state.status->lock);
            state.status->area = area;
        }
        state.running();
    }
    bool known;
    {
        std::lock_guard hold(state.status->lock);
        known = state.status->area.has_value();
    }
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t chroma = static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height / 2);
    if (!known && hiding_configured(*state.hiding)) {
        // Without the picture's place on the desktop, hidden windows can't be found in it.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, luma + 2 * chroma, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        hatch_i420(map.data, map.data + luma, map.data + luma + chroma, width, height);
        gst_buffer_unmap(buffer, &map);
        return wrap(buffer, "I420", width, height);
    }
    if (picture.layout == PixelLayout::i420) {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, luma + 2 * chroma, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int row = 0; row < height; ++row)
            std::memcpy(map.data + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                        picture.data + static_cast<std::ptrdiff_t>(row) * picture.stride, static_cast<std::size_t>(width));
        const auto* source_u = picture.data + static_cast<std::ptrdiff_t>(picture.stride) * picture.height;
        const int source_chroma_stride = picture.stride / 2;
        const auto* source_v = source_u + static_cast<std::ptrdiff_t>(source_chroma_stride) * (picture.height / 2);
        for (int row = 0; row < height / 2; ++row) {
            std::memcpy(map.data + luma + static_cast<std::size_t>(row) * static_cast<std::size_t>(width / 2),
                        source_u + static_cast<std::ptrdiff_t>(row) * source_chroma_stride, static_cast<std::size_t>(width / 2));
            std::memcpy(map.data + luma + chroma + static_cast<std::size_t>(row) * static_cast<std::size_t>(width / 2),
                        source_v + static_cast<std::ptrdiff_t>(row) * source_chroma_stride, static_cast<std::size_t>(width / 2));
        }
        gst_buffer_unmap(buffer, &map);
        return wrap(buffer, "I420", width, height);
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, row_bytes * static_cast<std::size_t>(height), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int row = 0; row < height; ++row)
        std::memcpy(map.data + static_cast<std::size_t>(row) * row_bytes, picture.data + static_cast<std::ptrdiff_t>(row) * picture.stride,
                    row_bytes);
    gst_buffer_unmap(buffer, &map);
    return wrap(buffer, "BGRx", width, height);
}

} // namespace wyvel::pair_helper
