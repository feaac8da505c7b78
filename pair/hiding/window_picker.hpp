#pragma once
// The host points at one more window to hide: an invisible layer over each monitor catches the
// pointer, the window under it is outlined and named, a click picks it and Escape gives up.

#include "pair/call_events.hpp"
#include "pair/windows/host_panels.hpp"
#include "pair/hiding/windows_view.hpp"

#include <functional>
#include <optional>

namespace wyvel::pair_helper {

struct UiFont;

// The window a point falls in, front to back; a hidden click-through window in front hides the rest.
const VisibleWindow* window_at_point(const std::vector<VisibleWindow>& entries, double x, double y);
std::string pick_label_text(const VisibleWindow& window);

struct WindowPicker {
    bool picking = false;
    std::optional<std::uint64_t> hovered;
    std::optional<std::pair<double, double>> pointer;
    std::vector<PanelId> layers;
    std::vector<PanelId> edges;
    std::optional<PanelId> label;
    std::string label_text;
};

void start_picking(WindowPicker& picker, HostPanels* panels, bool share_picking);
void stop_picking(WindowPicker& picker, HostPanels* panels);
// Pointer moves, clicks and Escape on the picker's windows; false when the event isn't the picker's.
bool picker_event(WindowPicker& picker, HostPanels* panels, const PanelEvent& event, const std::optional<WindowsView>& view,
                  UiFont* font, const std::function<void(WindowEvent)>& report);

} // namespace wyvel::pair_helper
