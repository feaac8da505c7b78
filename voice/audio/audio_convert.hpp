#pragma once
// Turning what a device or a file delivers into the 16 kHz mono float audio the speech engine takes.

#include <cstdint>
#include <span>
#include <vector>

namespace wyvel::voice {

// Signed 16-bit little-endian values as v / 32768, unclamped; an odd last byte is ignored.
std::vector<float> pcm16_to_float(std::span<const std::uint8_t> bytes);

// Whole frames averaged; a trailing incomplete frame is dropped. 0 or 1 channel: a copy.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint32_t channels);

// A windowed-sinc low-pass (above 16 kHz) followed by linear interpolation; keeps its state
// between blocks.
struct Resampler {
    std::vector<float> taps;
    std::vector<float> history;
    std::vector<float> filtered;
    double step = 1.0;
    double position = 0.0;

    explicit Resampler(std::uint32_t rate);
    std::vector<float> process(std::span<const float> input);
};

} // namespace wyvel::voice
