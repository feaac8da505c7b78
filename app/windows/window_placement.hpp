#pragma once
// Where the app puts its windows: saved rectangles kept on a monitor, panels beside the main window.

#include "app/windows/panels_layout.hpp"

#include <optional>
#include <vector>

namespace wyvel::app {

// A rectangle that shows at least 80 x 40 on some monitor stays; otherwise it is centred on the
// first monitor, no larger than it. No monitors: unchanged.
Rect keep_on_screen(Rect rect, const std::vector<Rect>& monitors);

// A new panel's window: its own rectangle when it has one, else 420 x 560 beside the main window
// (or at 120, 120 without one).
Rect panel_rect(const Floating& panel, const std::optional<Rect>& main);

struct Point {
    double x = 0, y = 0;
};

// Whether a dragged panel is close enough to dock: the pointer inside the main window's client
// area (edges included), or the panel's rectangle overlapping that area grown by 64 on every side.
// Positions are relative to the client area's top-left corner.
bool near_main_window(double client_width, double client_height, Point pointer, Rect window);

// The payload of dock-hover and dock-drop.
nlohmann::json dock_hover_value(const std::string& id, Point pointer, Rect window);

} // namespace wyvel::app
