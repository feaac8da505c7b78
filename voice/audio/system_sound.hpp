#pragma once
// The far side of a call as the speakers play it, and the test that the system's sound can be
// heard: a chime played while it is recorded.

#include "voice/audio/audio_capture.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wyvel::voice {

// The call app's own sound when one of `names` plays, else everything the speakers play.
std::expected<std::unique_ptr<AudioCapture>, std::string> capture_system_audio(const std::vector<std::string>& names);
// Whether the chime was heard; the failure is the sentence users read.
std::expected<bool, std::string> test_system_audio();

std::vector<float> test_chime(std::uint32_t rate);
// The chime's first tone in 16 kHz audio.
bool hears_test_tone(std::span<const float> samples);

} // namespace wyvel::voice
