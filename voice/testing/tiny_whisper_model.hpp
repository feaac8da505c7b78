#pragma once
// A whisper model file in the real layout with a few random weights: small enough to write in a
// test, real enough that loading and transcribing run through the speech library.

#include <filesystem>

namespace wyvel::voice::testing {

void write_tiny_whisper_model(const std::filesystem::path& path);

} // namespace wyvel::voice::testing
