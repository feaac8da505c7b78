#pragma once
// Small undecorated windows on the host's own screen (window chips, the window picker's outline
// and label), kept on a display connection of their own and polled from the window thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

struct HostPanels;
using PanelId = std::uint64_t;

// None without a display.
std::shared_ptr<HostPanels> open_host_panels();

struct PanelPlace {
    int x = 0, y = 0, width = 1, height = 1;
    bool operator==(const PanelPlace&) const = default;
};

// `pointer`: takes clicks; `input_only`: invisible, for catching the pointer over a whole monitor.
PanelId make_panel(HostPanels& panels, const std::string& title, bool pointer, bool input_only = false);
void destroy_panel(HostPanels& panels, PanelId panel);
void set_panel_title(HostPanels& panels, PanelId panel, const std::string& title);
// Shows it above everything else; `round` cuts it to a pill.
void place_panel(HostPanels& panels, PanelId panel, PanelPlace place, bool round = false);
void hide_panel(HostPanels& panels, PanelId panel);
// 0x00RRGGBB rows of the panel's size.
void paint_panel(HostPanels& panels, PanelId panel, const std::vector<std::uint32_t>& pixels, int width, int height);
// Keyboard and pointer go to the panel until it is destroyed; false when the display refused.
bool grab_input(HostPanels& panels, PanelId panel);

struct PanelEvent {
    enum class Kind { motion, left_press, escape, leave };
    Kind kind = Kind::motion;
    PanelId panel = 0;
    int x = 0, y = 0;            // inside the panel
    int root_x = 0, root_y = 0;  // on the desktop
};
std::vector<PanelEvent> poll_panels(HostPanels& panels);
bool has_panels(const HostPanels& panels);

} // namespace wyvel::pair_helper
