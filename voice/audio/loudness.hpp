#pragma once
// How loud 16 kHz mono audio is: the level meter, the dead-microphone test, the long-silence stop.

#include <cstdint>
#include <span>

namespace wyvel::voice {

// 0 at -60 dBFS RMS or below, 1 at -10 dBFS or above.
float audio_level(std::span<const float> samples);
bool is_all_zero(std::span<const float> samples);

struct SilenceRun {
    float threshold = 0.2f;
    std::uint32_t limit = 960000;
    std::uint32_t run = 0;

    // True once the quiet stretch has reached the limit.
    bool feed(std::span<const float> samples);
};

} // namespace wyvel::voice
