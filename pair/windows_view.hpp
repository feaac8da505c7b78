#pragma once
// The host's windows as the chips and the window picker see them, while a whole screen is shared.

#include "pair/hidden_regions.hpp"
#include "pair/monitors.hpp"
#include "pair/window_survey.hpp"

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
