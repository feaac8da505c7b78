#pragma once
// The lines partners draw on this side's shared screen: kept while drawn, for 4 s after, then
// faded out over a second; a line nobody finishes goes after 10 s. Bounded per partner.

#include "pair/screen/monitors.hpp"
#include "pair/peers/peer_records.hpp"
#include "pair/control/overlay_paint.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

using MarkClock = std::chrono::steady_clock;

inline constexpr std::size_t lines_per_peer = 64;
inline constexpr std::size_t points_per_line = 4000;

struct MarkLine {
    std::vector<Fraction> points;
    MarkClock::time_point last_at{};
    std::optional<MarkClock::time_point> ended_at;
    std::uint8_t peer = 0;
};

using MarksStore = std::map<std::pair<std::uint8_t, std::uint32_t>, MarkLine>;

// Whether the store changed.
bool apply_mark(MarksStore& store, std::uint8_t peer, const Mark& mark, MarkClock::time_point now);
void clear_all_marks(MarksStore& store);
// Whether a line went.
bool expire_marks(MarksStore& store, MarkClock::time_point now);
bool marks_fading(const MarksStore& store, MarkClock::time_point now);
std::set<std::uint8_t> peers_with_marks(const MarksStore& store);
float line_alpha(const MarkLine& line, MarkClock::time_point now);
// One stroke per line, in store order; without an area the strokes have no points.
std::vector<Stroke> mark_strokes(const MarksStore& store, const std::optional<SharedArea>& area, MarkClock::time_point now);

// Where a fraction of the area lands on the desktop: NaN counts as the middle, the rest is clamped.
std::pair<double, double> fraction_to_desktop(const SharedArea& area, Fraction at);

} // namespace wyvel::pair_helper
