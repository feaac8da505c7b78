#pragma once
// A chip at the top right of each window whose place in the call is in question, for the host
// alone: "Shown in the call" or "Hidden from the call", with a button that flips it.

#include "pair/call_events.hpp"
#include "pair/windows/host_panels.hpp"
#include "pair/hiding/windows_view.hpp"

#include <functional>
#include <map>
#include <memory>

namespace wyvel::pair_helper {

struct UiFont;

struct ChipPlace {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint64_t id = 0;
    double scale = 1;
    bool hidden = false;
    bool visible = false;  // not covered by a window in front
};

std::vector<ChipPlace> compute_chip_places(const WindowsView& view, UiFont* font);
// The chip's title: the app, then whether it is seen, then that only the host sees it.
std::string chip_title(std::string_view app, bool hidden);

struct WindowChips {
    struct Chip {
        PanelId panel = 0;
        std::string title;
        PanelPlace place;
        bool hidden = false;
        bool by_settings = false;
        bool on_screen = false;
    };
    std::map<std::uint64_t, Chip> chips;
    bool share_picking = false;
};

void update_window_chips(WindowChips& chips, HostPanels* panels, const std::optional<WindowsView>& view, UiFont* font);
// A press on a chip's button becomes a report; false when the event isn't a chip's.
bool chip_event(WindowChips& chips, const PanelEvent& event, UiFont* font, const std::function<void(WindowEvent)>& report);

} // namespace wyvel::pair_helper
