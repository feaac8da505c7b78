#include "pair/screen/hatch_fill.hpp"

#include "pair/hiding/hidden_label.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wyvel::pair_helper {

namespace {

std::uint8_t byte_of(int v) { return static_cast<std::uint8_t>(v); }

int mix(int from, int to, double m) { return std::clamp(static_cast<int>(std::lround(from + m * (to - from))), 0, 255); }

Rgb mixed(double m) {
    return {mix(hatch_surface.r, hatch_ink.r, m), mix(hatch_surface.g, hatch_ink.g, m), mix(hatch_surface.b, hatch_ink.b, m)};
}

std::uint32_t wrap(std::int64_t v, std::uint32_t p) {
    const auto r = v % static_cast<std::int64_t>(p);
    return static_cast<std::uint32_t>(r < 0 ? r + p : r);
}

struct Plane {
    std::uint8_t* data;
    std::uint32_t width, height;
};

void fill_run(Plane plane, std::uint32_t row, std::uint32_t c0, std::uint32_t c1, const std::vector<std::uint8_t>& pattern_row,
              std::uint32_t period) {
    if (row >= plane.height || c0 >= c1) return;
    c1 = std::min(c1, plane.width);
    if (c0 >= c1) return;
    const auto from = wrap(static_cast<std::int64_t>(c0) - row, period);
    std::memcpy(plane.data + static_cast<std::size_t>(row) * plane.width + c0, pattern_row.data() + from, c1 - c0);
}

void fill_rect(Plane plane, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t value) {
    x1 = std::min(x1, plane.width);
    y1 = std::min(y1, plane.height);
    for (std::uint32_t row = y0; row < y1; ++row)
        if (x0 < x1) std::memset(plane.data + static_cast<std::size_t>(row) * plane.width + x0, value, x1 - x0);
}

void put(Plane plane, std::uint32_t x, std::uint32_t y, std::uint8_t value) {
    if (x < plane.width && y < plane.height) plane.data[static_cast<std::size_t>(y) * plane.width + x] = value;
}

} // namespace

Yuv yuv_of(Rgb c) {
    return {byte_of((66 * c.r + 129 * c.g + 25 * c.b + 4224) >> 8), byte_of((-38 * c.r - 74 * c.g + 112 * c.b + 32896) >> 8),
            byte_of((112 * c.r - 94 * c.g - 18 * c.b + 32896) >> 8)};
}

HatchPattern build_hatch_pattern(std::uint32_t frame_width, std::uint32_t frame_height, const SharedArea& area) {
    HatchPattern pattern;
    pattern.frame_width = frame_width;
    pattern.frame_height = frame_height;
    pattern.area_height = area.height;
    const double H = frame_height == 0 ? 1.0 : frame_height;
    const double s = H / 1080.0;
    const auto p = static_cast<std::uint32_t>(std::lround(std::clamp(8 * s, 6.0, 16.0) * std::sqrt(2.0)));
    pattern.period = p;
    const double line = std::clamp(s, 1.0, 3.0) * std::sqrt(2.0);
    std::vector<double> coverage(p);
    constexpr double samples[] = {0.125, 0.375, 0.625, 0.875};
    for (std::uint32_t i = 0; i < p; ++i) {
        int count = 0;
        for (double a : samples)
            for (double b : samples) {
                double d = std::fmod((i + a) - b, static_cast<double>(p));
                if (d < 0) d += p;
                if (d < line) ++count;
            }
        coverage[i] = count / 16.0;
    }
    for (std::uint32_t i = 0; i < p; ++i) {
        pattern.luma_period.push_back(yuv_of(mixed(std::clamp(coverage[i] * 0.14, 0.0, 1.0))).y);
        const double around = 2 * coverage[i] + coverage[(i + 1) % p] + coverage[(i + p - 1) % p];
        pattern.chroma_period.push_back(yuv_of(mixed(std::clamp(around * 0.25 * 0.14, 0.0, 1.0))));
    }
    for (std::uint32_t k = 0; k < p + frame_width; ++k) pattern.luma_row.push_back(pattern.luma_period[k % p]);
    for (std::uint32_t k = 0; k < p + frame_width / 2; ++k) {
        pattern.u_row.push_back(pattern.chroma_period[(2 * k) % p].u);
        pattern.v_row.push_back(pattern.chroma_period[(2 * k) % p].v);
    }
    const auto border = std::min<long>(3, std::lround(s));
    pattern.border_width = border == 0 ? 1 : static_cast<std::uint32_t>(border);
    double u = 8 * s;
    if (area.height > 0) {
        const double q = 8.0 * frame_height / area.height;
        if (!std::isnan(q)) u = std::min(u, q);
    }
    pattern.corner_radius = static_cast<std::uint32_t>(std::clamp(u, 4.0, 12.0)) & ~1u;
    pattern.border = {125, 122, 132};
    return pattern;
}

bool hatch_matches(const HatchPattern& pattern, std::uint32_t frame_width, std::uint32_t frame_height, const SharedArea& area) {
    return pattern.frame_width == frame_width && pattern.frame_height == frame_height && pattern.area_height == area.height;
}

void blank_region(const I420Planes& planes, const HatchPattern& pattern, const BlankRegion& r) {
    const Plane Y{planes.y, planes.width, planes.height};
    const Plane U{planes.u, planes.width / 2, planes.height / 2};
    const Plane V{planes.v, planes.width / 2, planes.height / 2};
    const auto p = pattern.period;
    const std::uint32_t d = std::min({r.width / 2, pattern.corner_radius, r.height / 2}) & ~1u;
    const bool corners = d >= 2;
    const bool tl = corners && r.top && r.left, tr = corners && r.top && r.right;
    const bool bl = corners && r.bottom && r.left, br = corners && r.bottom && r.right;
    const auto x = r.x, y = r.y, w = r.width, h = r.height;

    // The surface in three bands, leaving the rounded corners' squares out.
    auto bands = [&](auto run, std::uint32_t scale) {
        const auto X = x / scale, Yy = y / scale, W = w / scale, Hh = h / scale, D = d / scale;
        for (std::uint32_t row = Yy; row < Yy + D; ++row) run(row, X + (tl ? D : 0), X + W - (tr ? D : 0));
        for (std::uint32_t row = Yy + D; row + D < Yy + Hh; ++row) run(row, X, X + W);
        for (std::uint32_t row = Yy + Hh - D; row < Yy + Hh; ++row) run(row, X + (bl ? D : 0), X + W - (br ? D : 0));
    };
    bands([&](std::uint32_t row, std::uint32_t c0, std::uint32_t c1) { fill_run(Y, row, c0, c1, pattern.luma_row, p); }, 1);
    bands(
        [&](std::uint32_t row, std::uint32_t c0, std::uint32_t c1) {
            fill_run(U, row, c0, c1, pattern.u_row, p);
            fill_run(V, row, c0, c1, pattern.v_row, p);
        },
        2);

    const std::uint32_t b = std::min({r.width / 2, pattern.border_width, r.height / 2});
    auto borders = [&](Plane plane, std::uint8_t value, std::uint32_t scale, std::uint32_t thick) {
        const auto X = x / scale, Yy = y / scale, W = w / scale, Hh = h / scale, D = d / scale;
        if (r.top) fill_rect(plane, X + (tl ? D : 0), Yy, X + W - (tr ? D : 0), Yy + thick, value);
        if (r.bottom) fill_rect(plane, X + (bl ? D : 0), Yy + Hh - thick, X + W - (br ? D : 0), Yy + Hh, value);
        if (r.left) fill_rect(plane, X, Yy + (tl ? D : 0), X + thick, Yy + Hh - (bl ? D : 0), value);
        if (r.right) fill_rect(plane, X + W - thick, Yy + (tr ? D : 0), X + W, Yy + Hh - (br ? D : 0), value);
    };
    const std::uint32_t cb = (b + 1) / 2;
    borders(Y, pattern.border.y, 1, b);
    borders(U, pattern.border.u, 2, cb);
    borders(V, pattern.border.v, 2, cb);

    // Corners on a doubled grid: outside the circle stays, the ring is border, inside is surface.
    const std::int64_t outer = std::int64_t{2 * d} * (2 * d);
    const std::int64_t inner_radius = b >= d ? 0 : 2 * (static_cast<std::int64_t>(d) - b);
    const std::int64_t inner = inner_radius * inner_radius;
    auto q_of = [&](std::uint32_t i, std::uint32_t j) {
        const std::int64_t dx = 2 * (static_cast<std::int64_t>(d) - j) - 1, dy = 2 * (static_cast<std::int64_t>(d) - i) - 1;
        return dx * dx + dy * dy;
    };
    struct Corner {
        bool on;
        bool right, bottom;
    };
    const Corner corner_list[] = {{tl, false, false}, {tr, true, false}, {bl, false, true}, {br, true, true}};
    for (const auto& c : corner_list) {
        if (!c.on) continue;
        for (std::uint32_t i = 0; i < d; ++i)
            for (std::uint32_t j = 0; j < d; ++j) {
                const auto q = q_of(i, j);
                if (q > outer) continue;
                const auto px = c.right ? x + w - 1 - j : x + j;
                const auto py = c.bottom ? y + h - 1 - i : y + i;
                const auto value =
                    q > inner ? pattern.border.y : pattern.luma_period[wrap(static_cast<std::int64_t>(px) - py, p)];
                put(Y, px, py, value);
            }
        for (std::uint32_t ci = 0; ci < d / 2; ++ci)
            for (std::uint32_t cj = 0; cj < d / 2; ++cj) {
                bool any_in = false, any_ring = false;
                for (std::uint32_t di = 0; di < 2; ++di)
                    for (std::uint32_t dj = 0; dj < 2; ++dj) {
                        const auto q = q_of(2 * ci + di, 2 * cj + dj);
                        if (q <= outer) {
                            any_in = true;
                            if (q > inner) any_ring = true;
                        }
                    }
                if (!any_in) continue;
                const auto cx = c.right ? (x + w) / 2 - 1 - cj : x / 2 + cj;
                const auto cy = c.bottom ? (y + h) / 2 - 1 - ci : y / 2 + ci;
                const auto& surface = pattern.chroma_period[wrap(2 * (static_cast<std::int64_t>(cx) - cy), p)];
                put(U, cx, cy, any_ring ? pattern.border.u : surface.u);
                put(V, cx, cy, any_ring ? pattern.border.v : surface.v);
            }
    }
}

void blank_hidden_regions(const I420Planes& planes, const HatchPattern& pattern, const std::vector<BlankRegion>& regions,
                          LabelCache& labels, UiFont* font) {
    for (auto at = regions.rbegin(); at != regions.rend(); ++at) {
        blank_region(planes, pattern, *at);
        if (!at->labelled || at->width < 160 || at->height < 48) continue;
        if (const auto* label = choose_hidden_label(labels, planes.height, *at, font)) paint_hidden_label(planes, *at, *label);
    }
}

} // namespace wyvel::pair_helper
