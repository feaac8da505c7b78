#pragma once
// Who is speaking, from sound levels sampled every 250 ms: two loud samples start speech, four
// quiet ones end it, so short noises and pauses don't flip it.

#include "pair/helper_messages.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace wyvel::pair_helper {

struct SpeakingDetector {
    struct Entry {
        bool speaking = false;
        std::uint8_t count = 0;
    };
    std::map<PeerId, Entry> entries;
};

// Feeds one sample per listed id (levels 0..1; an id it knows but the input lacks counts as
// silent); the new set of speaking ids when it changed.
std::optional<std::set<PeerId>> feed_levels(SpeakingDetector& detector,
                                                  const std::vector<std::pair<PeerId, double>>& levels);

} // namespace wyvel::pair_helper
