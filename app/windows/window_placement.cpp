#include "app/windows/window_placement.hpp"

#include <algorithm>

namespace wyvel::app {

Rect keep_on_screen(Rect rect, const std::vector<Rect>& monitors) {
    if (monitors.empty()) return rect;
    for (const auto& m : monitors) {
        const double visible_w = std::max(0.0, std::min(rect.x + rect.width, m.x + m.width) - std::max(rect.x, m.x));
        const double visible_h = std::max(0.0, std::min(rect.y + rect.height, m.y + m.height) - std::max(rect.y, m.y));
        if (visible_w >= 80 && visible_h >= 40) return rect;
    }
    const Rect& m = monitors.front();
    const double width = std::min(rect.width, m.width), height = std::min(rect.height, m.height);
    return Rect{m.x + (m.width - width) / 2, m.y + (m.height - height) / 2, width, height};
}

Rect panel_rect(const Floating& panel, const std::optional<Rect>& main) {
    if (panel.rect) return *panel.rect;
    if (main) return Rect{main->x + main->width + 16, main->y + 40, 420, 560};
    return Rect{120, 120, 420, 560};
}

bool near_main_window(double client_width, double client_height, Point pointer, Rect window) {
    if (pointer.x >= 0 && pointer.x <= client_width && pointer.y >= 0 && pointer.y <= client_height) return true;
    const Rect grown{-64, -64, client_width + 128, client_height + 128};
    const double overlap_w = std::min(window.x + window.width, grown.x + grown.width) - std::max(window.x, grown.x);
    const double overlap_h = std::min(window.y + window.height, grown.y + grown.height) - std::max(window.y, grown.y);
    return overlap_w > 0 && overlap_h > 0;
}

nlohmann::json dock_hover_value(const std::string& id, Point pointer, Rect window) {
    return {{"id", id},
            {"pointer", {{"x", pointer.x}, {"y", pointer.y}}},
            {"window", {{"x", window.x}, {"y", window.y}, {"width", window.width}, {"height", window.height}}}};
}

} // namespace wyvel::app
