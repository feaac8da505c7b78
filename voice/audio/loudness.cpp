#include "voice/audio/loudness.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wyvel::voice {

float audio_level(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float s : samples) sum += s * s;
    float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    return std::clamp((20.0f * std::log10(std::max(rms, 1e-9f)) + 60.0f) / 50.0f, 0.0f, 1.0f);
}

bool is_all_zero(std::span<const float> samples) {
    return std::ranges::all_of(samples, [](float s) { return s == 0.0f; });
}

bool SilenceRun::feed(std::span<const float> samples) {
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        auto block = samples.subspan(at, std::min<std::size_t>(1600, samples.size() - at));
        if (threshold > audio_level(block)) {
            auto grown = static_cast<std::uint64_t>(run) + block.size();
            run = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, std::numeric_limits<std::uint32_t>::max()));
        } else {
            run = 0;
        }
    }
    return run >= limit;
}

} // namespace wyvel::voice
