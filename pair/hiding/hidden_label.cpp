#include "pair/hiding/hidden_label.hpp"

#include "pair/windows/ui_font.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

constexpr Rgb label_fill{251, 249, 246};
constexpr Rgb label_border{133, 126, 115};
constexpr Rgb label_ink{27, 35, 48};
constexpr std::string_view label_text = "Hidden by Quenlo";

std::int64_t round_away(double v) { return std::lround(v); }

std::uint8_t byte_clamped(double v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(round_away(v), 0, 255)); }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// The icon in its 64 x 64 design grid: a rounded frame with a sun, a ring and a curve in it.
bool in_icon(double x, double y) {
    const double ex = std::abs(x - 32) - 15, ey = std::abs(y - 32) - 15;
    const double sd = std::hypot(std::max(ex, 0.0), std::max(ey, 0.0)) + std::min(std::max(ex, ey), 0.0);
    if (std::abs(sd - 14) <= 2.5) return true;
    if (std::hypot(x - 44, y - 20) <= 6) return true;
    if (std::abs(std::hypot(x - 22, y - 42) - 9) <= 2.5) return true;
    static const auto curve = [] {
        std::array<std::pair<double, double>, 33> points{};
        for (int k = 0; k <= 32; ++k) {
            const double t = k / 32.0, m = 1 - t;
            points[static_cast<std::size_t>(k)] = {m * m * m * 22 + 3 * m * m * t * 28 + 3 * m * t * t * 42 + t * t * t * 60,
                                                   m * m * m * 42 + 3 * m * m * t * 30 + 3 * m * t * t * 52 + t * t * t * 34};
        }
        return points;
    }();
    for (std::size_t k = 0; k + 1 < curve.size(); ++k) {
        const auto [ax, ay] = curve[k];
        const auto [bx, by] = curve[k + 1];
        const double vx = bx - ax, vy = by - ay, len = vx * vx + vy * vy;
        const double t = len > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / len, 0.0, 1.0) : 0.0;
        if (std::hypot(x - (ax + t * vx), y - (ay + t * vy)) <= 3) return true;
    }
    return false;
}

std::vector<std::uint8_t> render_icon(std::uint32_t side) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side);
    const double scale = std::max<std::uint32_t>(side, 1);
    for (std::uint32_t ir = 0; ir < side; ++ir)
        for (std::uint32_t ic = 0; ic < side; ++ic) {
            int count = 0;
            for (int k = 0; k < 4; ++k)
                for (int n = 0; n < 4; ++n)
                    if (in_icon((ic + (k + 0.5) / 4) / scale * 64, (ir + (n + 0.5) / 4) / scale * 64)) ++count;
            out[static_cast<std::size_t>(ir) * side + ic] = static_cast<std::uint8_t>(count * 255 / 16);
        }
    return out;
}

struct Colour {
    double r, g, b;
};

} // namespace

std::vector<std::uint32_t> label_size_range(std::uint32_t frame_height) {
    const auto largest = std::clamp<std::uint32_t>(16 * frame_height / 1080, 10, 40);
    std::vector<std::uint32_t> out;
    for (auto size = largest; size >= 10; size -= 2) out.push_back(size);
    return out;
}

bool label_fits(const HiddenLabel& label, const BlankRegion& region) {
    if (region.width < 160 || region.height < 48) return false;
    const std::uint32_t quarter = label.height / 4;
    const std::uint32_t margin = quarter >= 7 ? quarter : 6;
    return label.width + 2 * margin <= region.width && label.height + 2 * margin <= region.height;
}

const HiddenLabel* hidden_label_for_size(LabelCache& cache, std::uint32_t size, UiFont* font) {
    for (const auto& entry : cache.entries)
        if (entry.size == size) return entry.label ? &*entry.label : nullptr;
    auto& entry = cache.entries.emplace_back();
    entry.size = size;
    if (font) entry.label = render_hidden_label(render_text_bitmap(*font, size, label_text), size);
    return entry.label ? &*entry.label : nullptr;
}

HiddenLabel render_hidden_label(const TextBitmap& text, std::uint32_t size) {
    const double a = size;
    auto h = static_cast<std::uint32_t>((round_away(24 * a / 11) + 1) & ~1);
    if (h < 10) h = 8;
    const auto t = static_cast<std::uint32_t>(round_away(13 * a / 11));
    const auto pl = static_cast<std::uint32_t>(round_away(9 * a / 11));
    const auto g = static_cast<std::uint32_t>(round_away(6 * a / 11));
    const auto w = (pl + t + g + static_cast<std::uint32_t>(text.width) + size + 1) & ~1u;
    const std::int64_t icon_top = t > h ? 0 : (h - t) / 2;
    const std::int64_t text_left = pl + t + g;
    const std::int64_t baseline = round_away(0.36 * a + h / 2.0);
    const auto icon = render_icon(t);

    HiddenLabel label;
    label.width = w;
    label.height = h;
    label.luma.resize(static_cast<std::size_t>(w) * h);
    label.alpha.resize(label.luma.size());
    std::vector<Colour> colours(label.luma.size(), Colour{0, 0, 0});
    std::vector<double> coverage(label.luma.size(), 0.0);
    const double R = h / 2.0, bt = std::max(h / 24.0, 1.0);
    auto text_at = [&](std::int64_t row, std::int64_t col) {
        const auto tr = row - baseline + text.baseline, tc = col - text_left;
        if (tr < 0 || tc < 0 || tr >= text.height || tc >= text.width) return 0.0;
        return text.coverage[static_cast<std::size_t>(tr * text.width + tc)] / 255.0;
    };
    auto icon_at = [&](std::int64_t row, std::int64_t col) {
        const auto ir = row - icon_top, ic = col - static_cast<std::int64_t>(pl);
        if (ir < 0 || ic < 0 || ir >= t || ic >= t) return 0.0;
        return icon[static_cast<std::size_t>(ir * t + ic)] / 255.0;
    };
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * w + c;
            const double dx = std::max({c + 0.5 + R - w, R - (c + 0.5), 0.0});
            const double dist = std::hypot(dx, r + 0.5 - R);
            const double J = clamp01(0.5 - (dist - R));
            if (J == 0) continue;
            const double P = clamp01(0.5 - (dist - R + bt));
            const double f = clamp01(P / J);
            auto base = [&](int border, int fill) {
                return static_cast<double>(std::clamp<std::int64_t>(round_away(border + f * (fill - border)), 0, 255));
            };
            const Colour b{base(label_border.r, label_fill.r), base(label_border.g, label_fill.g), base(label_border.b, label_fill.b)};
            const double ink = clamp01(P * std::max(text_at(r, c), icon_at(r, c)) / J);
            auto over = [&](double from, int to) {
                return static_cast<double>(std::clamp<std::int64_t>(round_away(from + ink * (to - from)), 0, 255));
            };
            colours[at] = {over(b.r, label_ink.r), over(b.g, label_ink.g), over(b.b, label_ink.b)};
            coverage[at] = J;
        }
    for (std::size_t at = 0; at < label.luma.size(); ++at) {
        const auto& c = colours[at];
        label.luma[at] = yuv_of({static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b)}).y;
        label.alpha[at] = byte_clamped(255 * coverage[at]);
    }
    const auto cw = w / 2, ch = h / 2;
    label.u.assign(static_cast<std::size_t>(cw) * ch, 128);
    label.v.assign(label.u.size(), 128);
    label.chroma_alpha.assign(label.u.size(), 0);
    for (std::uint32_t br = 0; br < ch; ++br)
        for (std::uint32_t bc = 0; bc < cw; ++bc) {
            double S = 0, r = 0, g = 0, b = 0;
            for (std::uint32_t dr = 0; dr < 2; ++dr)
                for (std::uint32_t dc = 0; dc < 2; ++dc) {
                    const std::size_t at = static_cast<std::size_t>(2 * br + dr) * w + 2 * bc + dc;
                    const double J = coverage[at];
                    S += J;
                    r += J * colours[at].r;
                    g += J * colours[at].g;
                    b += J * colours[at].b;
                }
            if (S <= 0) continue;
            const auto yuv = yuv_of({byte_clamped(r / S), byte_clamped(g / S), byte_clamped(b / S)});
            const std::size_t at = static_cast<std::size_t>(br) * cw + bc;
            label.u[at] = yuv.u;
            label.v[at] = yuv.v;
            label.chroma_alpha[at] = byte_clamped(S * 0.25 * 255);
        }
    return label;
}

const HiddenLabel* choose_hidden_label(LabelCache& cache, std::uint32_t frame_height, const BlankRegion& region, UiFont* font) {
    for (auto size : label_size_range(frame_height))
        if (const auto* label = hidden_label_for_size(cache, size, font); label && label_fits(*label, region)) return label;
    return nullptr;
}

void paint_hidden_label(const I420Planes& planes, const BlankRegion& region, const HiddenLabel& label) {
    if (region.width < label.width || region.height < label.height) return;
    const std::uint32_t left = (region.x + (region.width - label.width) / 2) & ~1u;
    const std::uint32_t top = (region.y + (region.height - label.height) / 2) & ~1u;
    auto blend = [](std::uint8_t& out, std::uint8_t value, std::uint8_t alpha) {
        out = static_cast<std::uint8_t>(((255 - alpha) * out + alpha * value + 127) / 255);
    };
    for (std::uint32_t r = 0; r < label.height && top + r < planes.height; ++r)
        for (std::uint32_t c = 0; c < label.width && left + c < planes.width; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * label.width + c;
            blend(planes.y[static_cast<std::size_t>(top + r) * planes.width + left + c], label.luma[at], label.alpha[at]);
        }
    const auto cw = planes.width / 2, ch = planes.height / 2;
    for (std::uint32_t r = 0; r < label.height / 2 && top / 2 + r < ch; ++r)
        for (std::uint32_t c = 0; c < label.width / 2 && left / 2 + c < cw; ++c) {
            const std::size_t at = static_cast<std::size_t>(r) * (label.width / 2) + c;
            const std::size_t to = static_cast<std::size_t>(top / 2 + r) * cw + left / 2 + c;
            blend(planes.u[to], label.u[at], label.chroma_alpha[at]);
            blend(planes.v[to], label.v[at], label.chroma_alpha[at]);
        }
}

} // namespace wyvel::pair_helper
