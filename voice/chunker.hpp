#pragma once
// Cutting one side of a call into speech chunks at its pauses, and keeping that side's timeline on
// the wall clock when its device delivers too little.

#include "voice/audio/audio_capture.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wyvel::voice {

struct AudioChunk {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
};

struct Chunker {
    std::vector<float> pending;
    std::uint64_t min_samples = 64000;
    std::uint64_t max_samples = 400000;
    std::uint64_t silence_frames = 6;
    std::uint64_t offset = 0; // samples since the recording started
    std::uint64_t silent_run = 0;
    std::uint64_t voiced_frames = 0;
    std::uint64_t scanned = 0;
};

std::vector<AudioChunk> chunk_audio(Chunker& chunker, std::span<const float> samples);
std::vector<AudioChunk> flush_chunker(Chunker& chunker);

struct ChunkFeed {
    std::unique_ptr<AudioCapture> capture;
    Chunker chunker;
    std::chrono::steady_clock::time_point started, last_heard;
    std::uint64_t received = 0;
    bool ended = false;
};

struct Pumped {
    std::vector<AudioChunk> chunks;
    bool heard = false;
};

Pumped pad_audio_gaps(ChunkFeed& feed, std::chrono::steady_clock::time_point now);

} // namespace wyvel::voice
