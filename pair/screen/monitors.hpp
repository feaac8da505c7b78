#pragma once
// The display's monitors (XRandR), and which one a captured picture shows.

#include "pair/helper_messages.hpp"

#include <cstdint>
#include <optional>
#include <vector>

struct _XDisplay;

namespace wyvel::pair_helper {

struct MonitorInfo {
    double x = 0, y = 0, width = 0, height = 0;
    std::uint32_t pixel_width = 0, pixel_height = 0;
    bool primary = false;
};

struct SharedArea {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SharedArea&) const = default;
};

// X11 has no per-monitor scale; desktops publish one for the whole screen as Xft.dpi.
double screen_scale(::_XDisplay* display);

// In the display's own order; empty without a display.
std::vector<MonitorInfo> list_monitors();

struct Hint {
    long x = 0, y = 0;
};
SharedArea area_of(const MonitorInfo& monitor);
std::optional<SharedArea> pick_monitor_in(const std::vector<MonitorInfo>& monitors, std::uint32_t width,
                                          std::uint32_t height, std::optional<Hint> hint);
std::optional<SharedArea> pick_monitor(std::uint32_t width, std::uint32_t height, std::optional<Hint> hint);

// The screens a call can share, "Display 1" first; ids count from 1.
std::vector<Source> list_screens();

} // namespace wyvel::pair_helper
