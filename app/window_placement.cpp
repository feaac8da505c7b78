/*
 * Plain rectangle arithmetic for window placement: one function recentres a rectangle that no
 * monitor shows enough of, the other prefers a panel's stored rectangle over a default.
 */
#include "app/window_placement.hpp"

#include <algorithm>

namespace wyvel::app {

Rect keep_on_screen(Rect rect, const std::vector<Rect>& monitors) {
    if (monitors.empty()) return rect;
    for (const auto& m : monitors) {
        const double visible_w = std::max(0.0, std::min(rect.x + rect.width, m.x + m.width) - std::max(rect.x, m.x));
        const double visible_h = std::max(0.0, std::min(rect.y + rect.height, m.y + m.height) - std::max(rect.y, m.y));
        // Both limits must hold on a single monitor: a window showing 60 units of width on each of
        // two is still recentred.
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

} // namespace wyvel::app
