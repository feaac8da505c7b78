#include "pair/screen/frame_handler.hpp"

#include "core/base/log.hpp"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wyvel::pair_helper {

namespace {

GstSample* wrap(GstBuffer* buffer, const char* format, int width, int height) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return sample;
}

void copy_i420(const CapturedPicture& picture, const I420Planes& out) {
    const auto width = out.width, height = out.height;
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(out.y + static_cast<std::size_t>(row) * width, picture.data + static_cast<std::ptrdiff_t>(row) * picture.stride, width);
    const auto* source_u = picture.data + static_cast<std::ptrdiff_t>(picture.stride) * picture.height;
    const int source_chroma_stride = picture.stride / 2;
    const auto* source_v = source_u + static_cast<std::ptrdiff_t>(source_chroma_stride) * (picture.height / 2);
    for (std::uint32_t row = 0; row < height / 2; ++row) {
        std::memcpy(out.u + static_cast<std::size_t>(row) * (width / 2), source_u + static_cast<std::ptrdiff_t>(row) * source_chroma_stride,
                    width / 2);
        std::memcpy(out.v + static_cast<std::size_t>(row) * (width / 2), source_v + static_cast<std::ptrdiff_t>(row) * source_chroma_stride,
                    width / 2);
    }
}

// The same studio-range formulas as the hatch, so the placeholder matches what surrounds it.
void bgrx_to_i420(const CapturedPicture& picture, const I420Planes& out) {
    for (std::uint32_t row = 0; row < out.height; ++row) {
        const auto* in = picture.data + static_cast<std::ptrdiff_t>(row) * picture.stride;
        auto* y = out.y + static_cast<std::size_t>(row) * out.width;
        for (std::uint32_t col = 0; col < out.width; ++col) {
            const int b = in[4 * col], g = in[4 * col + 1], r = in[4 * col + 2];
            y[col] = static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 4224) >> 8);
        }
    }
    for (std::uint32_t row = 0; row < out.height / 2; ++row) {
        const auto* top = picture.data + static_cast<std::ptrdiff_t>(2 * row) * picture.stride;
        const auto* below = top + picture.stride;
        for (std::uint32_t col = 0; col < out.width / 2; ++col) {
            int r = 0, g = 0, b = 0;
            for (const auto* p : {top + 8 * col, top + 8 * col + 4, below + 8 * col, below + 8 * col + 4}) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            const auto yuv = yuv_of({(r + 2) / 4, (g + 2) / 4, (b + 2) / 4});
            const std::size_t at = static_cast<std::size_t>(row) * (out.width / 2) + col;
            out.u[at] = yuv.u;
            out.v[at] = yuv.v;
        }
    }
}

struct I420Buffer {
    GstBuffer* buffer;
    GstMapInfo map;
    I420Planes planes;
};

I420Buffer new_i420(std::uint32_t width, std::uint32_t height) {
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = luma / 4;
    I420Buffer out{gst_buffer_new_allocate(nullptr, luma + 2 * chroma, nullptr), {}, {}};
    gst_buffer_map(out.buffer, &out.map, GST_MAP_WRITE);
    out.planes = {out.map.data, out.map.data + luma, out.map.data + luma + chroma, width, height};
    return out;
}

GstSample* finish(I420Buffer& buffer) {
    gst_buffer_unmap(buffer.buffer, &buffer.map);
    return wrap(buffer.buffer, "I420", static_cast<int>(buffer.planes.width), static_cast<int>(buffer.planes.height));
}

// X11 can't keep the sharing frame's corner brackets out of the capture: each strip is covered with
// the picture just inside it, so only the host sees them. The area fills the whole frame.
void cover_sharing_frame(const I420Planes& planes, const SharedArea& area, double scale) {
    if (area.width <= 0 || area.height <= 0) return;
    const auto up = [](double v, std::uint32_t most) { return std::min(most, static_cast<std::uint32_t>(std::ceil(v))); };
    const std::uint32_t w = planes.width, h = planes.height;
    const double fx = w / area.width, fy = h / area.height;
    const auto tx = up(3 * scale * fx, w / 2), ty = up(3 * scale * fy, h / 2);
    const auto aw = up(std::min(area.width / 2, 28 * scale) * fx, w / 2), ah = up(std::min(area.height / 2, 28 * scale) * fy, h / 2);
    const auto cover = [](std::uint8_t* plane, std::uint32_t pw, std::uint32_t ph, std::uint32_t t_x, std::uint32_t t_y, std::uint32_t a_w,
                          std::uint32_t a_h) {
        if (t_x >= pw || t_y >= ph) return;
        const auto row = [&](std::uint32_t r) { return plane + static_cast<std::size_t>(r) * pw; };
        for (std::uint32_t r = 0; r < t_y; ++r) {
            std::memcpy(row(r), row(t_y), a_w);
            std::memcpy(row(r) + pw - a_w, row(t_y) + pw - a_w, a_w);
            std::memcpy(row(ph - 1 - r), row(ph - 1 - t_y), a_w);
            std::memcpy(row(ph - 1 - r) + pw - a_w, row(ph - 1 - t_y) + pw - a_w, a_w);
        }
        for (std::uint32_t r = 0; r < ph; ++r) {
            if (r >= a_h && r < ph - a_h) continue;
            auto* line = row(r);
            std::memset(line, line[t_x], t_x);
            std::memset(line + pw - t_x, line[pw - 1 - t_x], t_x);
        }
    };
    cover(planes.y, w, h, tx, ty, aw, ah);
    const auto half = [](std::uint32_t v) { return (v + 1) / 2; };
    cover(planes.u, w / 2, h / 2, half(tx), half(ty), half(aw), half(ah));
    cover(planes.v, w / 2, h / 2, half(tx), half(ty), half(aw), half(ah));
}

void refresh_windows(FrameState& state, int width, int height, std::optional<Hint> top_left) {
    const auto now = std::chrono::steady_clock::now();
    if (now - state.refreshed < window_refresh) return;
    state.refreshed = now;
    if (state.single_window) {
        // A window that can't be found keeps its last place.
        if (auto area = state.locate(width, height, top_left)) {
            std::lock_guard hold(state.status->lock);
            state.status->area = area;
        }
        return;
    }
    std::vector<std::string> apps;
    bool hide_own = true;
    WindowOverrides overrides;
    {
        std::lock_guard hold(state.hiding->lock);
        apps = state.hiding->hidden_apps;
        hide_own = state.hiding->hide_own;
        overrides = state.hiding->overrides;
    }
    auto windows = state.survey(apps, hide_own);
    state.pieces = collect_hidden_pieces(windows, overrides, corner_allowance);
    std::lock_guard hold(state.status->lock);
    state.status->windows = std::move(windows);
}

} // namespace

GstSample* handle_frame(FrameState& state, const CapturedPicture& picture) {
    const int width = std::max(2, picture.width & ~1);
    const int height = std::max(2, picture.height & ~1);
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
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
    refresh_windows(state, picture.width, picture.height, picture.top_left);
    std::optional<SharedArea> area;
    {
        std::lock_guard hold(state.status->lock);
        area = state.status->area;
    }
    if (!area && !state.single_window) {
        // Without the picture's place on the desktop, hidden windows (our own at least) can't be found in it.
        auto buffer = new_i420(w, h);
        const SharedArea whole{0, 0, static_cast<double>(w), static_cast<double>(h)};
        if (!state.pattern || !hatch_matches(*state.pattern, w, h, whole)) state.pattern = build_hatch_pattern(w, h, whole);
        blank_region(buffer.planes, *state.pattern, BlankRegion{false, false, false, false, 0, 0, w, h, false});
        return finish(buffer);
    }
    const bool blanking = area && !state.pieces.empty();
    if (picture.layout == PixelLayout::i420 || blanking || !state.single_window) {
        auto buffer = new_i420(w, h);
        if (picture.layout == PixelLayout::i420) copy_i420(picture, buffer.planes);
        else bgrx_to_i420(picture, buffer.planes);
        if (!state.single_window) cover_sharing_frame(buffer.planes, *area, state.scale);
        if (blanking) {
            if (!state.pattern || !hatch_matches(*state.pattern, w, h, *area)) state.pattern = build_hatch_pattern(w, h, *area);
            const auto regions = pieces_to_frame(*area, w, h, state.pieces);
            blank_hidden_regions(buffer.planes, *state.pattern, regions, state.labels, state.font.get());
        }
        return finish(buffer);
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
