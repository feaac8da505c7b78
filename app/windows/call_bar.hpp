#pragma once
// The call bar's place on the screen: one of eight places on a monitor's work area, lying down or
// standing up, remembered in pair-bar.json, and the window rectangle that follows from it.

#include "app/windows/panels_layout.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

enum class Place { top, bottom, left, right, top_left, top_right, bottom_left, bottom_right };
enum class BarLayout { horizontal, vertical };

struct BarPlace {
    Place place = Place::top;
    BarLayout layout = BarLayout::horizontal;
    bool operator==(const BarPlace&) const = default;
};

std::optional<Place> parse_place(std::string_view text);
std::optional<BarLayout> parse_bar_layout(std::string_view text);
nlohmann::json bar_place_value(const BarPlace& place);

// pair-bar.json as stored; anything unusable (bad JSON, unknown names, a repeated member) is the default.
BarPlace read_bar_place_text(std::string_view text);
// Pretty JSON, two-space indent, no newline after the closing brace.
std::string write_bar_place_text(const BarPlace& place);

struct BarSize {
    double width = 0, height = 0;
};
// Before the page reports its size: the full or folded bar for the layout.
BarSize default_bar_size(BarLayout layout, bool compact);

// The window's rectangle on work area `area`: 8 px from the edges, and with `room` grown toward
// the middle of the screen for a menu (or a standing bar's side room).
Rect place_bar_rect(const Rect& area, Place place, bool vertical, bool room, double width, double height);

struct SnapTarget {
    Place place;
    Rect rect;  // relative to the work area's top-left corner
    bool vertical;
};
// The eight drop targets in reading order; the corners stand when the bar stands.
std::vector<SnapTarget> snap_targets(double width, double height, bool vertical);
// The target whose centre is nearest the pointer; the first in reading order among equals.
Place nearest_bar_place(double width, double height, double px, double py, bool vertical);
// `left` and `right` stand, `top` and `bottom` lie, the corners keep the bar's layout.
BarLayout drop_layout(Place place, BarLayout current);
nlohmann::json snap_targets_value(const std::vector<SnapTarget>& targets, Place nearest, bool vertical, bool mini);

// The glide to a new place: 0.24 s of cubic-bezier(0.22, 1, 0.36, 1), a frame every 16 ms.
inline constexpr double glide_seconds = 0.24;
inline constexpr unsigned glide_frame_ms = 16;
// The eased share of the way at `u` (0 to 1) of the glide's time.
double glide_ease(double u);
struct GlideFrame {
    int x = 0, y = 0;
    bool done = false;
};
// Where the window stands `elapsed` seconds into a glide from (sx, sy) to (tx, ty); the last frame is the target.
GlideFrame glide_frame(double sx, double sy, double tx, double ty, double elapsed);

} // namespace wyvel::app
