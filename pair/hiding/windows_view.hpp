#pragma once
// The host's windows as the chips and the window picker see them, while a whole screen is shared.

#include "pair/hiding/hidden_regions.hpp"
#include "pair/screen/monitors.hpp"
#include "pair/hiding/window_survey.hpp"

#include <cstdint>
#include <set>
#include <vector>

namespace wyvel::pair_helper {

struct WindowsView {
    std::vector<VisibleWindow> entries;  // topmost first
    WindowOverrides overrides;
    std::set<std::uint64_t> recheck;  // windows the host decided on in this share
    SharedArea area;
    bool operator==(const WindowsView&) const = default;
};

// A pick's outcome: 0 or 1 is whether the settings already hid the window.
inline constexpr std::uint8_t pick_cancelled = 2;

} // namespace wyvel::pair_helper
