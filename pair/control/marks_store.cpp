#include "pair/control/marks_store.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

constexpr std::uint32_t stroke_colours[] = {0xF5A524, 0x2FB4BB, 0xFF6B70};

double clamp_fraction(double f) { return std::isnan(f) ? 0.5 : std::clamp(f, 0.0, 1.0); }

} // namespace

std::pair<double, double> fraction_to_desktop(const SharedArea& area, Fraction at) {
    return {area.x + clamp_fraction(at.u) * std::max(area.width - 1, 0.0),
            area.y + clamp_fraction(at.v) * std::max(area.height - 1, 0.0)};
}

bool apply_mark(MarksStore& store, std::uint8_t peer, const Mark& mark, MarkClock::time_point now) {
    if (std::holds_alternative<mark::Clear>(mark)) {
        return std::erase_if(store, [&](const auto& entry) { return entry.first.first == peer; }) > 0;
    }
    const auto& line = std::get<mark::Line>(mark);
    const auto key = std::make_pair(peer, line.id);
    auto found = store.find(key);
    if (found == store.end()) {
        const auto lines = std::ranges::count_if(store, [&](const auto& entry) { return entry.first.first == peer; });
        if (static_cast<std::size_t>(lines) >= lines_per_peer) return false;
        found = store.emplace(key, MarkLine{{}, now, std::nullopt, peer}).first;
    }
    auto& kept = found->second;
    if (kept.ended_at) return false;
    const auto room = points_per_line - std::min(points_per_line, kept.points.size());
    kept.points.insert(kept.points.end(), line.points.begin(),
                       line.points.begin() + static_cast<std::ptrdiff_t>(std::min(room, line.points.size())));
    kept.last_at = now;
    if (line.end) kept.ended_at = now;
    return true;
}

void clear_all_marks(MarksStore& store) { store.clear(); }

float line_alpha(const MarkLine& line, MarkClock::time_point now) {
    if (!line.ended_at) return 1;
    const auto elapsed = now - *line.ended_at;
    if (elapsed <= std::chrono::seconds(4)) return 1;
    const auto seconds = static_cast<float>(std::chrono::duration<double>(elapsed).count());
    return std::clamp(1.0f - (seconds - 4.0f), 0.0f, 1.0f);
}

bool expire_marks(MarksStore& store, MarkClock::time_point now) {
    return std::erase_if(store, [&](const auto& entry) {
               const auto& line = entry.second;
               if (line.ended_at) return line_alpha(line, now) <= 0;
               return now - line.last_at >= std::chrono::seconds(10);
           }) > 0;
}

bool marks_fading(const MarksStore& store, MarkClock::time_point now) {
    return std::ranges::any_of(store, [&](const auto& entry) {
        const float alpha = line_alpha(entry.second, now);
        return alpha > 0 && alpha < 1;
    });
}

std::set<std::uint8_t> peers_with_marks(const MarksStore& store) {
    std::set<std::uint8_t> peers;
    for (const auto& [key, line] : store) peers.insert(key.first);
    return peers;
}

std::vector<Stroke> mark_strokes(const MarksStore& store, const std::optional<SharedArea>& area, MarkClock::time_point now) {
    std::vector<Stroke> strokes;
    strokes.reserve(store.size());
    for (const auto& [key, line] : store) {
        Stroke stroke;
        stroke.colour = stroke_colours[line.peer % 3];
        stroke.alpha = line_alpha(line, now);
        if (area)
            for (const auto& point : line.points) stroke.points.push_back(fraction_to_desktop(*area, point));
        strokes.push_back(std::move(stroke));
    }
    return strokes;
}

} // namespace wyvel::pair_helper
