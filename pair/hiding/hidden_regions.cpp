#include "pair/hiding/hidden_regions.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

enum class Kind { occluder, hidden, hidden_labelled };

struct Item {
    Rect rect;
    Kind kind;
};

constexpr double tolerance = 0.01;

std::uint32_t to_frame(double v) {
    if (!(v > 0)) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

} // namespace

bool window_hidden(const VisibleWindow& window, const WindowOverrides& overrides) {
    const bool in_hidden = overrides.hidden.contains(window.window);
    if (!window.opaque) return window.hide;
    if (window.hide) return !overrides.shown.contains(window.window) || in_hidden;
    return in_hidden;
}

std::vector<Rect> subtract_rect(const Rect& a, const Rect& b) {
    const double l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const double r = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (r <= l || bottom <= t) return {a};
    std::vector<Rect> out;
    if (a.y < t) out.push_back({a.x, a.y, a.width, t - a.y});
    if (bottom < a.y + a.height) out.push_back({a.x, bottom, a.width, a.y + a.height - bottom});
    if (a.x < l) out.push_back({a.x, t, l - a.x, bottom - t});
    if (r < a.x + a.width) out.push_back({r, t, a.x + a.width - r, bottom - t});
    return out;
}

std::vector<HiddenPiece> collect_hidden_pieces(const std::vector<VisibleWindow>& windows, const WindowOverrides& overrides,
                                               double corner) {
    std::vector<Item> items;
    for (const auto& w : windows) {
        const Rect rect{w.x, w.y, w.width, w.height};
        // A click-through window that isn't hidden neither hides nor covers anything.
        if (!w.opaque && !w.hide) continue;
        if (!window_hidden(w, overrides)) {
            const double a = std::max(0.0, std::min({corner, w.width / 2, w.height / 2}));
            if (a > 0) {
                items.push_back({{rect.x + a, rect.y, rect.width - 2 * a, rect.height}, Kind::occluder});
                items.push_back({{rect.x, rect.y + a, rect.width, rect.height - 2 * a}, Kind::occluder});
            } else {
                items.push_back({rect, Kind::occluder});
            }
            continue;
        }
        items.push_back({rect, w.own ? Kind::hidden_labelled : Kind::hidden});
    }

    struct Cut {
        Rect piece;
        std::size_t item;
    };
    std::vector<Cut> cuts;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == Kind::occluder) continue;
        std::vector<Rect> pieces{items[i].rect};
        for (std::size_t j = 0; j < i && !pieces.empty(); ++j) {
            if (items[j].kind != Kind::occluder) continue;
            std::vector<Rect> next;
            for (const auto& piece : pieces) {
                auto rest = subtract_rect(piece, items[j].rect);
                next.insert(next.end(), rest.begin(), rest.end());
            }
            pieces = std::move(next);
        }
        for (const auto& piece : pieces) cuts.push_back({piece, i});
    }

    // Each window's label goes on its largest piece, the first of equal ones.
    std::vector<std::optional<std::size_t>> largest(items.size());
    for (std::size_t at = 0; at < cuts.size(); ++at) {
        auto& kept = largest[cuts[at].item];
        const auto area = [&](std::size_t k) { return cuts[k].piece.width * cuts[k].piece.height; };
        if (!kept || area(at) > area(*kept)) kept = at;
    }
    std::vector<HiddenPiece> out;
    out.reserve(cuts.size());
    for (std::size_t at = 0; at < cuts.size(); ++at) {
        const auto& item = items[cuts[at].item];
        out.push_back({cuts[at].piece, item.rect, item.kind == Kind::hidden_labelled && largest[cuts[at].item] == at});
    }
    return out;
}

std::vector<BlankRegion> pieces_to_frame(const SharedArea& area, std::uint32_t frame_width, std::uint32_t frame_height,
                                         const std::vector<HiddenPiece>& pieces) {
    std::vector<BlankRegion> out;
    if (!(area.width > 0 && area.height > 0) || frame_width <= 1 || frame_height <= 1) return out;
    const double sx = frame_width / area.width, sy = frame_height / area.height;
    for (const auto& p : pieces) {
        const auto x0 = to_frame(std::floor((p.piece.x - area.x) * sx));
        const auto x1 = to_frame(std::ceil((p.piece.x + p.piece.width - area.x) * sx));
        const auto y0 = to_frame(std::floor((p.piece.y - area.y) * sy));
        const auto y1 = to_frame(std::ceil((p.piece.y + p.piece.height - area.y) * sy));
        const auto even = [](std::uint64_t v, std::uint32_t limit) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, v)) & ~1u;
        };
        const auto left = even(x0, frame_width), right = even(std::uint64_t{x1} + 1, frame_width);
        const auto top = even(y0, frame_height), bottom = even(std::uint64_t{y1} + 1, frame_height);
        if (left >= right || top >= bottom) continue;
        const auto& P = p.piece;
        const auto& R = p.window;
        BlankRegion region;
        region.top = std::abs(P.y - R.y) < tolerance && R.y >= area.y - tolerance;
        region.bottom = std::abs((P.y + P.height) - (R.y + R.height)) < tolerance &&
                        R.y + R.height <= area.y + area.height + tolerance;
        region.left = std::abs(P.x - R.x) < tolerance && R.x >= area.x - tolerance;
        region.right = std::abs((P.x + P.width) - (R.x + R.width)) < tolerance && R.x + R.width <= area.x + area.width + tolerance;
        region.x = left;
        region.y = top;
        region.width = right - left;
        region.height = bottom - top;
        region.labelled = p.labelled;
        out.push_back(region);
    }
    return out;
}

} // namespace wyvel::pair_helper
