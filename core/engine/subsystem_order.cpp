#include "core/engine/subsystem.hpp"

#include <algorithm>

namespace wyvel::engine {

std::optional<std::string> misordered(std::span<const Subsystem> list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const auto needed : list[i].after) {
            const auto before = list.first(i);
            const bool listed = std::ranges::any_of(before, [&](const Subsystem& s) { return s.name == needed; });
            if (!listed) {
                return "The subsystem " + std::string(list[i].name) + " needs " + std::string(needed) +
                       " to be listed before it.";
            }
        }
    }
    return std::nullopt;
}

} // namespace wyvel::engine
