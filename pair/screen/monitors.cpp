#include "pair/screen/monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace wyvel::pair_helper {

std::vector<MonitorInfo> list_monitors() {
    std::vector<MonitorInfo> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (int i = 0; monitors && i < count; ++i) {
        const auto& m = monitors[i];
        out.push_back({static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                       static_cast<double>(m.height), static_cast<std::uint32_t>(std::max(m.width, 0)),
                       static_cast<std::uint32_t>(std::max(m.height, 0)), m.primary != 0});
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (out.empty()) {
        // A server without RandR monitors still has its one screen.
        const int screen = DefaultScreen(display);
        const auto w = static_cast<std::uint32_t>(DisplayWidth(display, screen));
        const auto h = static_cast<std::uint32_t>(DisplayHeight(display, screen));
        out.push_back({0, 0, static_cast<double>(w), static_cast<double>(h), w, h, true});
    }
    XCloseDisplay(display);
    return out;
}

// X11 has no per-monitor scale; desktops publish one for the whole screen as Xft.dpi.
double screen_scale(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (!resources) return 1;
    const std::string_view text(resources);
    const auto at = text.find("Xft.dpi:");
    if (at == std::string_view::npos) return 1;
    const double dpi = std::atof(std::string(text.substr(at + 8, 16)).c_str());
    return dpi >= 48 && dpi <= 960 ? dpi / 96 : 1;
}

SharedArea area_of(const MonitorInfo& monitor) { return {monitor.x, monitor.y, monitor.width, monitor.height}; }

std::optional<SharedArea> pick_monitor_in(const std::vector<MonitorInfo>& monitors, std::uint32_t width,
                                          std::uint32_t height, std::optional<Hint> hint) {
    if (monitors.empty()) return std::nullopt;
    std::vector<const MonitorInfo*> candidates;
    for (const auto& m : monitors) {
        const auto dw = std::abs(static_cast<long>(m.pixel_width) - static_cast<long>(width));
        const auto dh = std::abs(static_cast<long>(m.pixel_height) - static_cast<long>(height));
        if (dw < 2 && dh < 2) candidates.push_back(&m);
    }
    if (candidates.empty()) {
        const double shape = static_cast<double>(width) / std::max<std::uint32_t>(height, 1);
        for (const auto& m : monitors) {
            const double own = static_cast<double>(m.pixel_width) / std::max<std::uint32_t>(m.pixel_height, 1);
            if (std::abs(own - shape) < 0.01) candidates.push_back(&m);
        }
    }
    auto first_primary = [](const auto& list) -> const MonitorInfo* {
        for (const auto* m : list)
            if (m->primary) return m;
        return list.front();
    };
    if (!candidates.empty()) {
        if (candidates.size() == 1) return area_of(*candidates.front());
        if (hint)
            for (const auto* m : candidates)
                if (std::abs(m->x - static_cast<double>(hint->x)) <= 2 && std::abs(m->y - static_cast<double>(hint->y)) <= 2)
                    return area_of(*m);
        return area_of(*first_primary(candidates));
    }
    std::vector<const MonitorInfo*> all;
    for (const auto& m : monitors) all.push_back(&m);
    return area_of(*first_primary(all));
}

std::optional<SharedArea> pick_monitor(std::uint32_t width, std::uint32_t height, std::optional<Hint> hint) {
    return pick_monitor_in(list_monitors(), width, height, hint);
}

std::vector<Source> list_screens() {
    std::vector<Source> out;
    const auto monitors = list_monitors();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        Source source;
        source.kind = api::pair::SourceKind::screen;
        source.id = i + 1;
        source.title = "Display " + std::to_string(i + 1);
        out.push_back(std::move(source));
    }
    return out;
}

} // namespace wyvel::pair_helper
