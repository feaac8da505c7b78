#pragma once
// The WAV files `wyvel_voice transcribe` reads: 16-bit PCM of any rate and channel count.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace wyvel::voice {

struct WavAudio {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<float> samples; // interleaved
};

// The failure is the sentence printed as it is.
std::expected<WavAudio, std::string> read_wav(const std::string& path);

} // namespace wyvel::voice
