#pragma once
// What the windows hand back to the call: the viewer's input for the controlled screen, the marks
// drawn in it, and the viewer closed by a guest who leaves with it.

#include "pair/peer_records.hpp"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

namespace window_event {
struct LeaveCall {};
struct ViewerInput {
    Input input;
};
// One piece of a stroke drawn in the viewer; `ends` closes the stroke numbered `stroke`.
struct Drawing {
    std::vector<Fraction> points;
    std::uint32_t stroke = 0;
    bool ends = false;
};
} // namespace window_event
using WindowEvent = std::variant<window_event::LeaveCall, window_event::ViewerInput, window_event::Drawing>;

// A line of the marks layer: desktop points, 0x00RRGGBB, and how strongly it still shows.
struct Stroke {
    std::vector<std::pair<double, double>> points;
    std::uint32_t colour = 0;
    float alpha = 1;
};

} // namespace wyvel::pair_helper
