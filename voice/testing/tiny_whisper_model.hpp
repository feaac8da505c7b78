#pragma once
// A whisper model file in the real layout with a few random weights: small enough to write in a
// test, real enough that loading and transcribing run through the speech library. `width` is the
// model's state size: 8 writes about 2 MiB, 32 about 7 MiB.

#include <cstdint>
#include <filesystem>

namespace wyvel::voice::testing {

void write_tiny_whisper_model(const std::filesystem::path& path, std::int32_t width = 8);

} // namespace wyvel::voice::testing
