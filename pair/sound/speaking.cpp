#include "pair/sound/speaking.hpp"

namespace wyvel::pair_helper {

namespace {

std::set<PeerId> speaking_ids(const SpeakingDetector& detector) {
    std::set<PeerId> out;
    for (const auto& [id, entry] : detector.entries)
        if (entry.speaking) out.insert(id);
    return out;
}

} // namespace

std::optional<std::set<PeerId>> feed_levels(SpeakingDetector& detector,
                                                  const std::vector<std::pair<PeerId, double>>& levels) {
    const auto before = speaking_ids(detector);
    for (const auto& [id, level] : levels) detector.entries.try_emplace(id);
    for (auto& [id, entry] : detector.entries) {
        double level = 0;
        for (const auto& [other, value] : levels)
            if (other == id) level = value;
        const bool counted = entry.speaking ? level < 0.02 : level > 0.04;
        if (!counted) {
            entry.count = 0;
            continue;
        }
        if (entry.count < 255) ++entry.count;
        if (entry.count >= (entry.speaking ? 4 : 2)) {
            entry.speaking = !entry.speaking;
            entry.count = 0;
        }
    }
    auto after = speaking_ids(detector);
    if (after == before) return std::nullopt;
    return after;
}

} // namespace wyvel::pair_helper
