#pragma once
// The desktop's top-level windows as the sharing side sees them: which app each belongs to,
// whether the settings hide it, and where it stands.

#include "pair/helper_messages.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace wyvel::pair_helper {

struct AppMatch {
    bool own = false;     // one of this product's programs
    bool listed = false;  // on the given list
};

// Names compare without ASCII case; this product's own programs are never `listed`.
AppMatch match_app_name(std::string_view file_name, const std::vector<std::string>& apps);

struct VisibleWindow {
    std::string app;
    std::uint64_t window = 0;
    double x = 0, y = 0, width = 0, height = 0;
    bool opaque = true;
    bool own = false;
    bool hide = false;
    bool operator==(const VisibleWindow&) const = default;
};

// Mapped, not minimised, not this process's own; topmost first. Empty without a display.
// Our own programs' windows are hidden when `hide_own` says so: X can't keep a window out of the
// captured picture by itself.
std::vector<VisibleWindow> survey_visible_windows(const std::vector<std::string>& hidden_apps, bool hide_own);

// The ids of the opaque windows the settings hide, ascending, when they differ from `last_sent`
// (which then takes them); none when nothing changed or there is no survey (`last_sent` forgets).
std::optional<std::vector<std::uint64_t>> hidden_windows_changed(const std::optional<std::vector<VisibleWindow>>& windows,
                                                                 std::optional<std::vector<std::uint64_t>>& last_sent);

// The program behind the window in front: none when no window is, no pid or an empty name when it
// can't be told.
struct ForegroundOwner {
    std::uint64_t window = 0;
    std::optional<unsigned long> pid;
    std::string file_name;
};
ForegroundOwner foreground_owner(::_XDisplay* display);

// The windows a call can share, after the screens: titled, not this product's own, `hidden`
// when the settings hide their app.
std::vector<Source> list_windows(const std::vector<std::string>& hidden_apps);

} // namespace wyvel::pair_helper
