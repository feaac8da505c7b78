#pragma once
// The call app's own sound for the far side of meeting notes: the sound server's streams that the
// app's process tree plays, recorded on a thread of its own.

#include "voice/audio/audio_capture.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::voice {

// The root of the call app's process tree, among processes whose program is one of `names`.
std::optional<std::uint32_t> find_call_process(const std::vector<std::string>& names);
std::expected<std::unique_ptr<AudioCapture>, std::string> open_call_app_sound(std::uint32_t process);
// Whether one of the call app's processes plays a stream right now.
bool call_app_playing(const std::vector<std::string>& names);

} // namespace wyvel::voice
