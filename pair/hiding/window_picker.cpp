#include "pair/hiding/window_picker.hpp"

#include "core/base/log.hpp"
#include "pair/screen/monitors.hpp"
#include "pair/windows/panel_drawing.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::window";
constexpr std::uint32_t edge_colour = 0x0B6B70;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

void outline(WindowPicker& picker, HostPanels& panels, const VisibleWindow& window) {
    while (picker.edges.size() < 4) {
        const auto edge = make_panel(panels, "Rova: window to hide", false);
        picker.edges.push_back(edge);
    }
    const double t = 2;
    const double x = window.x, y = window.y, w = window.width, h = window.height;
    const double rects[4][4] = {{x - t, y - t, w + 2 * t, t}, {x - t, y + h, w + 2 * t, t}, {x - t, y, t, h}, {x + w, y, t, h}};
    for (std::size_t i = 0; i < 4; ++i) {
        const PanelPlace place{static_cast<int>(std::lround(rects[i][0])), static_cast<int>(std::lround(rects[i][1])),
                               std::max(1, static_cast<int>(std::lround(rects[i][2]))), std::max(1, static_cast<int>(std::lround(rects[i][3])))};
        place_panel(panels, picker.edges[i], place);
        const Surface surface(place.width, place.height, edge_colour);
        paint_panel(panels, picker.edges[i], surface.pixels, surface.width, surface.height);
    }
}

void show_label(WindowPicker& picker, HostPanels& panels, const VisibleWindow& window, double x, double y, UiFont* font) {
    const auto text = pick_label_text(window);
    const int width = std::max(1, static_cast<int>(std::lround(measure_text(font, text) + 24)));
    const int height = 26;
    if (!picker.label) picker.label = make_panel(panels, "Rova: pick a window to hide", false);
    place_panel(panels, *picker.label, {static_cast<int>(std::lround(x + 14)), static_cast<int>(std::lround(y + 18)), width, height}, true);
    if (text == picker.label_text) return;
    picker.label_text = text;
    Surface surface(width, height, panel_backdrop);
    fill_pill(surface, 0, 0, width, height, panel_face, 1);
    draw_panel_text(surface, font, text, 12, 12, height / 2.0 + 0.36 * 12);
    paint_panel(panels, *picker.label, surface.pixels, surface.width, surface.height);
}

void hide_marks(WindowPicker& picker, HostPanels& panels) {
    picker.hovered.reset();
    for (auto edge : picker.edges) hide_panel(panels, edge);
    if (picker.label) hide_panel(panels, *picker.label);
    picker.label_text.clear();
}

} // namespace

const VisibleWindow* window_at_point(const std::vector<VisibleWindow>& entries, double x, double y) {
    for (const auto& e : entries) {
        if (!e.opaque && !e.hide) continue;
        if (x >= e.x && y >= e.y && x < e.x + e.width && y < e.y + e.height) return e.opaque ? &e : nullptr;
    }
    return nullptr;
}

std::string pick_label_text(const VisibleWindow& window) {
    auto app = trimmed(window.app);
    while (app.ends_with(".exe")) app.remove_suffix(4);
    while (app.ends_with(".EXE")) app.remove_suffix(4);
    return app.empty() ? "Click to hide this window" : "Click to hide " + std::string(app);
}

void start_picking(WindowPicker& picker, HostPanels* panels, bool share_picking) {
    if (picker.picking || share_picking || !panels) return;
    picker = WindowPicker{};
    picker.picking = true;
    for (const auto& monitor : list_monitors()) {
        const auto layer = make_panel(*panels, "Rova: click a window to hide it", true, true);
        place_panel(*panels, layer,
                    {static_cast<int>(monitor.x), static_cast<int>(monitor.y), std::max(1, static_cast<int>(monitor.pixel_width)),
                     std::max(1, static_cast<int>(monitor.pixel_height))});
        picker.layers.push_back(layer);
    }
    if (!picker.layers.empty() && !grab_input(*panels, picker.layers.front()))
        log::warn(log_target, "couldn't take the keyboard for picking; Escape won't end it");
}

void stop_picking(WindowPicker& picker, HostPanels* panels) {
    if (panels) {
        for (auto layer : picker.layers) destroy_panel(*panels, layer);
        for (auto edge : picker.edges) destroy_panel(*panels, edge);
        if (picker.label) destroy_panel(*panels, *picker.label);
    }
    picker = WindowPicker{};
}

bool picker_event(WindowPicker& picker, HostPanels* panels, const PanelEvent& event, const std::optional<WindowsView>& view,
                  UiFont* font, const std::function<void(WindowEvent)>& report) {
    if (!picker.picking || !panels || std::ranges::find(picker.layers, event.panel) == picker.layers.end()) return false;
    using Kind = PanelEvent::Kind;
    if (event.kind == Kind::escape) {
        stop_picking(picker, panels);
        if (report) report(window_event::WindowPicked{0, pick_cancelled});
        return true;
    }
    if (event.kind == Kind::motion) {
        picker.pointer = {event.root_x, event.root_y};
        const auto* hit = view ? window_at_point(view->entries, event.root_x, event.root_y) : nullptr;
        if (!hit) {
            hide_marks(picker, *panels);
            return true;
        }
        if (picker.hovered != hit->window) {
            picker.hovered = hit->window;
            outline(picker, *panels, *hit);
        }
        show_label(picker, *panels, *hit, event.root_x, event.root_y, font);
        return true;
    }
    if (event.kind != Kind::left_press) return true;
    if (!picker.pointer) {
        log::info(log_target, "a click while picking, before the pointer was seen");
        return true;
    }
    const auto* hit = view ? window_at_point(view->entries, picker.pointer->first, picker.pointer->second) : nullptr;
    log::info(log_target, "a click while picking a window to hide",
              {{"windows", view ? view->entries.size() : 0}, {"found", hit != nullptr}});
    if (!hit) return true;
    const window_event::WindowPicked picked{hit->window, static_cast<std::uint8_t>(hit->hide ? 1 : 0)};
    stop_picking(picker, panels);
    if (report) report(picked);
    return true;
}

} // namespace wyvel::pair_helper
