/*
 * Places a bar at one of eight anchors, converts that choice to and from JSON, and supplies the
 * geometry for dragging and gliding it. The places table drives both the names and the positions,
 * through fractions for across and down. For a drag, snap_targets lays out the candidates,
 * nearest_bar_place picks one and drop_layout derives the orientation from it. No state is kept
 * between calls, so the caller passes in sizes, pointer position and elapsed time.
 */
#include "app/windows/call_bar.hpp"

#include "core/codec/json_value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace wyvel::app {

namespace {

struct PlaceRow {
    Place place;
    std::string_view name;
    double across;  // 0 left, 0.5 centred, 1 right
    double down;    // 0 top, 0.5 centred, 1 bottom
};

// The fractions are compared with == 0 and == 1 further down, which works because these literals
// are exact doubles. They also act as multipliers when a rectangle grows.
constexpr std::array<PlaceRow, 8> places = {{
    {Place::top, "top", 0.5, 0},
    {Place::bottom, "bottom", 0.5, 1},
    {Place::left, "left", 0, 0.5},
    {Place::right, "right", 1, 0.5},
    {Place::top_left, "top-left", 0, 0},
    {Place::top_right, "top-right", 1, 0},
    {Place::bottom_left, "bottom-left", 0, 1},
    {Place::bottom_right, "bottom-right", 1, 1},
}};

const PlaceRow& row(Place place) {
    for (const auto& r : places)
        if (r.place == place) return r;
    // A value outside the table falls back to the top row, so the returned reference is always
    // valid.
    return places[0];
}

} // namespace

std::optional<Place> parse_place(std::string_view text) {
    for (const auto& r : places)
        if (r.name == text) return r.place;
    return std::nullopt;
}

std::optional<BarLayout> parse_bar_layout(std::string_view text) {
    if (text == "horizontal") return BarLayout::horizontal;
    if (text == "vertical") return BarLayout::vertical;
    return std::nullopt;
}

nlohmann::json bar_place_value(const BarPlace& place) {
    nlohmann::ordered_json out;
    out["place"] = row(place.place).name;
    out["layout"] = place.layout == BarLayout::vertical ? "vertical" : "horizontal";
    return nlohmann::json(out);
}

// Reading is all or nothing: a bad layout also discards a good place and yields the defaults. An
// absent member just keeps its default, and a failed parse becomes JSON null, which the object
// check turns away.
BarPlace read_bar_place_text(std::string_view text) {
    // A repeated member makes the file unusable.
    auto parsed = codec::parse_json(text).value_or(nullptr);
    BarPlace out;
    if (!parsed.is_object()) return out;
    if (auto p = parsed.find("place"); p != parsed.end()) {
        auto known = p->is_string() ? parse_place(p->get<std::string>()) : std::nullopt;
        if (!known) return BarPlace{};
        out.place = *known;
    }
    if (auto l = parsed.find("layout"); l != parsed.end()) {
        auto known = l->is_string() ? parse_bar_layout(l->get<std::string>()) : std::nullopt;
        if (!known) return BarPlace{};
        out.layout = *known;
    }
    return out;
}

// Dumps the ordered object directly, so place is written before layout; bar_place_value converts
// to plain json, which sorts its keys.
std::string write_bar_place_text(const BarPlace& place) {
    nlohmann::ordered_json out;
    out["place"] = row(place.place).name;
    out["layout"] = place.layout == BarLayout::vertical ? "vertical" : "horizontal";
    return out.dump(2);
}

BarSize default_bar_size(BarLayout layout, bool compact) {
    if (layout == BarLayout::vertical) return compact ? BarSize{76, 320} : BarSize{112, 560};
    return compact ? BarSize{440, 76} : BarSize{884, 140};
}

// With room set, the rectangle grows away from the anchored edge so the bar itself stays put. A
// 440 by 76 bar at the bottom of a 1920 by 1080 area at the origin starts at y 996; with room it
// starts at 536 and is 536 high, so its lower edge remains at 1072.
Rect place_bar_rect(const Rect& area, Place place, bool vertical, bool room, double w, double h) {
    const auto& r = row(place);
    double x = r.across == 0 ? area.x + 8 : r.across == 1 ? area.x + area.width - w - 8 : area.x + (area.width - w) / 2;
    double y = r.down == 0 ? area.y + 8 : r.down == 1 ? area.y + area.height - h - 8 : area.y + (area.height - h) / 2;
    // The max comes last, so a bar larger than the area keeps its left and top edges inside and
    // overflows right and down.
    x = std::max(std::min(x, area.x + area.width - w), area.x);
    y = std::max(std::min(y, area.y + area.height - h), area.y);
    if (!room) return Rect{x, y, w, h};
    double W = w, H = h;
    if (!vertical) {
        const double extra = std::max(340 - w, 0.0);
        x -= extra * r.across;
        W = w + extra;
        H = h + 460;
        if (r.down == 1) y -= 460;
    } else {
        W = w + 440;
        if (r.across == 1) x -= 440;
        const double extra = std::max(480 - h, 0.0);
        // The fraction shares out the extra height: a centred bar 320 high gains 160 and moves up
        // by 80.
        y -= extra * r.down;
        H = h + extra;
    }
    // The origin is clipped first because the size is measured from it; the floor of 1 keeps the
    // size positive.
    const double cx = std::max(x, area.x), cy = std::max(y, area.y);
    return Rect{cx, cy, std::max(std::min(x + W, area.x + area.width) - cx, 1.0), std::max(std::min(y + H, area.y + area.height) - cy, 1.0)};
}

namespace {

constexpr std::array<Place, 8> reading_order = {Place::top_left, Place::top,         Place::top_right, Place::left,
                                                 Place::right,    Place::bottom_left, Place::bottom,    Place::bottom_right};

} // namespace

std::vector<SnapTarget> snap_targets(double width, double height, bool vertical) {
    std::vector<SnapTarget> out;
    for (Place place : reading_order) {
        const auto& r = row(place);
        // Side targets always stand and top and bottom ones always lie flat, matching drop_layout;
        // corners follow the caller's orientation.
        const bool stands = place == Place::left || place == Place::right ? true
                            : place == Place::top || place == Place::bottom ? false
                                                                            : vertical;
        const double w = stands ? 52 : 240, h = stands ? 240 : 52;
        double x = r.across == 0 ? 20 : r.across == 1 ? width - w - 20 : (width - w) / 2;
        double y = r.down == 0 ? 20 : r.down == 1 ? height - h - 20 : (height - h) / 2;
        x = std::max(std::min(x, width - w), 0.0);
        y = std::max(std::min(y, height - h), 0.0);
        out.push_back({place, Rect{x, y, w, h}, stands});
    }
    return out;
}

Place nearest_bar_place(double width, double height, double px, double py, bool vertical) {
    Place best = reading_order[0];
    double best_distance = -1;
    for (const auto& t : snap_targets(width, height, vertical)) {
        const double dx = px - (t.rect.x + t.rect.width / 2), dy = py - (t.rect.y + t.rect.height / 2);
        const double d = dx * dx + dy * dy;
        // Squared distances order the same way as real ones. The strict comparison lets the
        // earlier target in reading order win a tie, so a pointer at the exact centre of a 1000 by
        // 600 space picks top over bottom.
        if (best_distance < 0 || d < best_distance) {
            best = t.place;
            best_distance = d;
        }
    }
    return best;
}

BarLayout drop_layout(Place place, BarLayout current) {
    if (place == Place::left || place == Place::right) return BarLayout::vertical;
    if (place == Place::top || place == Place::bottom) return BarLayout::horizontal;
    return current;
}

nlohmann::json snap_targets_value(const std::vector<SnapTarget>& targets, Place nearest, bool vertical, bool mini) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : targets)
        list.push_back({{"place", row(t.place).name},
                        {"x", t.rect.x},
                        {"y", t.rect.y},
                        {"width", t.rect.width},
                        {"height", t.rect.height},
                        {"vertical", t.vertical}});
    return {{"targets", list}, {"nearest", row(nearest).name}, {"vertical", vertical}, {"mini", mini}};
}

double glide_ease(double u) {
    // Written as a negation so that NaN also returns 0.
    if (!(u > 0)) return 0;
    if (u >= 1) return 1;
    // The curve's time axis is not linear in its parameter: find the parameter first.
    const auto along = [](double c, double p1, double p2) {
        return 3 * (1 - c) * (1 - c) * c * p1 + 3 * (1 - c) * c * c * p2 + c * c * c;
    };
    double low = 0, high = 1;
    // Halving works because time rises steadily with the parameter; 30 rounds narrow the bracket
    // to about one part in a billion.
    for (int step = 0; step < 30; ++step) {
        const double mid = (low + high) / 2;
        if (along(mid, 0.22, 0.36) < u)
            low = mid;
        else
            high = mid;
    }
    // The same parameter gives the progress. At 0.5 the time is 0.3425 and the progress 0.875, so
    // most of the distance is covered early.
    return along((low + high) / 2, 1, 1);
}

namespace {
int whole_pixel(double v) {
    // Converting NaN or an out-of-range double to int is undefined, so NaN becomes 0 and the rest
    // is clamped before the cast.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    return int(std::clamp(r, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}
} // namespace

GlideFrame glide_frame(double sx, double sy, double tx, double ty, double elapsed) {
    const double t = elapsed / glide_seconds;
    // From the full duration onward progress is pinned to 1, in step with the finished flag. Going
    // from 100 to 300, a frame at 0.3425 of the duration lands on 275.
    const double e = t >= 1 ? 1 : glide_ease(t);
    return {whole_pixel(sx + (tx - sx) * e), whole_pixel(sy + (ty - sy) * e), t >= 1};
}

} // namespace wyvel::app
