#include "pair/hiding/window_chips.hpp"

#include "pair/hiding/hidden_regions.hpp"
#include "pair/windows/panel_drawing.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

struct Texts {
    const char* label;
    const char* button;
};

Texts texts(bool hidden) { return hidden ? Texts{"Hidden from the call", "Show"} : Texts{"Shown in the call", "Hide"}; }

bool overlaps(double ax, double ay, double aw, double ah, double bx, double by, double bw, double bh) {
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

Surface draw_window_chip(int width, int height, double s, bool hidden, UiFont* font) {
    Surface surface(width, height, panel_backdrop);
    const double W = surface.width, H = surface.height;
    fill_pill(surface, 0, 0, W, H, panel_face, std::max(s, 1.0));
    if (hidden) {
        fill_disc(surface, 14 * s, H / 2, 4 * s, 0x5B626C, 2.5 * s);
    } else {
        fill_disc(surface, 14 * s, H / 2, 5 * s, 0x0B6B70);
        fill_disc(surface, 14 * s, H / 2, 4 * s, 0x2FB4BB);
    }
    const auto t = texts(hidden);
    const double baseline = H / 2 + 0.36 * 12 * s;
    draw_panel_text(surface, font, t.label, 12 * s, 26 * s, baseline);
    const double bw = (measure_text(font, t.button) + 20) * s, bh = 20 * s;
    const double bx = W - 3 * s - bw, by = (H - bh) / 2;
    fill_pill(surface, bx, by, bw, bh, 0xEBE6DE);
    draw_panel_text(surface, font, t.button, 12 * s, bx + 10 * s, baseline);
    return surface;
}

} // namespace

std::string chip_title(std::string_view app, bool hidden) {
    return std::string(app.empty() ? "This window" : app) + ": " + (hidden ? "hidden from the call" : "shown in the call") +
           ". Only you see this. It lasts until the call ends.";
}

std::vector<ChipPlace> compute_chip_places(const WindowsView& view, UiFont* font) {
    std::vector<ChipPlace> out;
    const auto& area = view.area;
    for (std::size_t i = 0; i < view.entries.size(); ++i) {
        const auto& e = view.entries[i];
        const bool decided = view.overrides.shown.contains(e.window) || view.overrides.hidden.contains(e.window);
        const bool chip = decided ? e.opaque : e.opaque && (view.recheck.contains(e.window) || e.hide);
        if (!chip || !overlaps(e.x, e.y, e.width, e.height, area.x, area.y, area.width, area.height)) continue;
        ChipPlace place;
        place.id = e.window;
        place.hidden = window_hidden(e, view.overrides);
        // X reports physical pixels at one scale for the whole desktop.
        const double s = 1.0;
        place.scale = s;
        const double right = std::min(e.x + e.width, area.x + area.width), top = std::max(e.y, area.y);
        const auto t = texts(place.hidden);
        place.width = (measure_text(font, t.button) + 20 + measure_text(font, t.label) + 26 + 8 + 3) * s;
        place.height = 26 * s;
        place.x = std::max(std::min(right - 8 * s - place.width, area.x + area.width - place.width), area.x);
        place.y = std::max(std::min(top + 3 * s, area.y + area.height - place.height), area.y);
        place.visible = true;
        for (std::size_t j = 0; j < i; ++j) {
            const auto& front = view.entries[j];
            if ((front.opaque || window_hidden(front, view.overrides)) &&
                overlaps(front.x, front.y, front.width, front.height, place.x, place.y, place.width, place.height))
                place.visible = false;
        }
        out.push_back(place);
    }
    return out;
}

void update_window_chips(WindowChips& chips, HostPanels* panels, const std::optional<WindowsView>& view, UiFont* font) {
    if (!panels) return;
    if (!view) {
        for (auto& [id, chip] : chips.chips) destroy_panel(*panels, chip.panel);
        chips.chips.clear();
        return;
    }
    const auto places = compute_chip_places(*view, font);
    std::erase_if(chips.chips, [&](auto& entry) {
        if (std::ranges::any_of(places, [&](const ChipPlace& p) { return p.id == entry.first; })) return false;
        destroy_panel(*panels, entry.second.panel);
        return true;
    });
    for (const auto& place : places) {
        const auto entry = std::ranges::find_if(view->entries, [&](const VisibleWindow& w) { return w.window == place.id; });
        const std::string app = entry == view->entries.end() ? std::string() : entry->app;
        const auto title = chip_title(app, place.hidden);
        auto [at, made] = chips.chips.try_emplace(place.id);
        auto& chip = at->second;
        if (made) chip.panel = make_panel(*panels, title, true);
        const bool repaint = made || chip.hidden != place.hidden || chip.title != title;
        if (!made && chip.title != title) set_panel_title(*panels, chip.panel, title);
        chip.title = title;
        chip.hidden = place.hidden;
        chip.by_settings = entry != view->entries.end() && entry->hide;
        const PanelPlace rect{static_cast<int>(std::lround(place.x)), static_cast<int>(std::lround(place.y)),
                              std::max(1, static_cast<int>(std::lround(place.width))), std::max(1, static_cast<int>(std::lround(place.height)))};
        if (place.visible && !chips.share_picking) {
            if (rect != chip.place || !chip.on_screen || repaint) {
                chip.place = rect;
                place_panel(*panels, chip.panel, rect, true);
                const auto surface = draw_window_chip(rect.width, rect.height, place.scale, place.hidden, font);
                paint_panel(*panels, chip.panel, surface.pixels, surface.width, surface.height);
                chip.on_screen = true;
            }
        } else if (chip.on_screen) {
            hide_panel(*panels, chip.panel);
            chip.on_screen = false;
        }
    }
}

bool chip_event(WindowChips& chips, const PanelEvent& event, UiFont* font, const std::function<void(WindowEvent)>& report) {
    for (const auto& [id, chip] : chips.chips) {
        if (chip.panel != event.panel) continue;
        if (event.kind != PanelEvent::Kind::left_press) return true;
        const double s = 1.0;
        const double button = s * (measure_text(font, texts(chip.hidden).button) + 20 + 3 + 4);
        // Pressing "Show" asks to show the window, "Hide" to hide it; the chip changes with the daemon's answer.
        if (event.x >= chip.place.width - button && report) report(window_event::ChipPressed{id, chip.hidden, chip.by_settings});
        return true;
    }
    return false;
}

} // namespace wyvel::pair_helper
