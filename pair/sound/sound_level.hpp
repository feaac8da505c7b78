#pragma once
// The loudness of a sound stream between two polls: the library's statistics carry no audio level,
// so a pad probe measures it on the raw samples.

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace wyvel::pair_helper {

// The loudest buffer since the last take, as RMS in 0..1 of full scale.
struct SoundLevel {
    std::atomic<float> loudest{0};
};

// The pad must carry interleaved S16LE.
void measure_sound_level(GstPad* pad, std::shared_ptr<SoundLevel> level);
double take_sound_level(SoundLevel& level);

// The caps every sound branch converts to: what Opus takes and what the level probe reads.
inline constexpr const char* raw_sound_caps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

} // namespace wyvel::pair_helper
