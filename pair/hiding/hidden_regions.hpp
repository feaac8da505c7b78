#pragma once
// Which parts of the outgoing screen picture cover hidden windows: cut by the windows in front of
// them in desktop pixels at each survey, mapped into the frame for every picture.

#include "pair/screen/monitors.hpp"
#include "pair/hiding/window_survey.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace wyvel::pair_helper {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct HiddenPiece {
    Rect piece;
    Rect window;  // the whole frame of the window the piece belongs to
    bool labelled = false;
};

struct BlankRegion {
    // Which edges are the window's own, so they get a border (and rounded corners where two meet).
    bool top = false, bottom = false, left = false, right = false;
    std::uint32_t x = 0, y = 0, width = 0, height = 0;  // even, inside the frame
    bool labelled = false;
};

// The host's choices for single windows, as the daemon last sent them.
struct WindowOverrides {
    std::set<std::uint64_t> shown;
    std::set<std::uint64_t> hidden;
    bool operator==(const WindowOverrides&) const = default;
};

// A window in both sets stays hidden.
bool window_hidden(const VisibleWindow& window, const WindowOverrides& overrides);

// The parts of `a` outside `b`: top band, bottom band, then the side pieces.
std::vector<Rect> subtract_rect(const Rect& a, const Rect& b);

// `windows` topmost first; windows in front are trimmed by `corner` at their corners, so what
// shows past a rounded corner is still blanked. The order of the result is the fill order reversed.
std::vector<HiddenPiece> collect_hidden_pieces(const std::vector<VisibleWindow>& windows, const WindowOverrides& overrides,
                                               double corner);

std::vector<BlankRegion> pieces_to_frame(const SharedArea& area, std::uint32_t frame_width, std::uint32_t frame_height,
                                         const std::vector<HiddenPiece>& pieces);

} // namespace wyvel::pair_helper
