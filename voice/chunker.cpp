#include "voice/chunker.hpp"

#include "voice/audio/loudness.hpp"

#include <algorithm>
#include <optional>

namespace wyvel::voice {
namespace {

constexpr std::size_t frame = 1600;
constexpr float voiced_level = 0.15f;
// A suspend of hours must not become hours of silence in one tick; a minute a tick catches up soon
// enough and keeps each tick short.
constexpr std::uint64_t filled_seconds_per_tick = 60;

std::optional<AudioChunk> take_chunk(Chunker& c, std::size_t count) {
    std::vector<float> samples(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(count));
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(count));
    std::uint64_t start = c.offset;
    c.offset += count;
    std::uint64_t voiced = c.voiced_frames;
    c.silent_run = c.voiced_frames = c.scanned = 0;
    if (voiced < 5) return std::nullopt;
    return AudioChunk{std::move(samples), start * 1000 / 16000};
}

} // namespace

std::vector<AudioChunk> chunk_audio(Chunker& c, std::span<const float> samples) {
    c.pending.insert(c.pending.end(), samples.begin(), samples.end());
    std::vector<AudioChunk> out;
    while (c.pending.size() - c.scanned >= frame) {
        std::uint64_t end = c.scanned + frame;
        float level = audio_level(std::span(c.pending).subspan(c.scanned, frame));
        if (level < voiced_level) {
            ++c.silent_run;
        } else {
            ++c.voiced_frames;
            c.silent_run = 0;
        }
        c.scanned = end;
        if ((end >= c.min_samples && c.silent_run >= c.silence_frames) || end >= c.max_samples) {
            if (auto chunk = take_chunk(c, end)) out.push_back(std::move(*chunk));
        }
    }
    return out;
}

std::vector<AudioChunk> flush_chunker(Chunker& c) {
    std::vector<AudioChunk> out;
    if (auto chunk = take_chunk(c, c.pending.size())) out.push_back(std::move(*chunk));
    return out;
}

Pumped pad_audio_gaps(ChunkFeed& feed, std::chrono::steady_clock::time_point now) {
    Pumped out;
    if (!feed.capture) return out;
    auto drained = drain_capture(*feed.capture);
    for (const auto& block : drained.blocks) {
        feed.received += block.size();
        auto chunks = chunk_audio(feed.chunker, block);
        std::ranges::move(chunks, std::back_inserter(out.chunks));
        if (!is_all_zero(block)) out.heard = true;
    }
    if (drained.closed) feed.ended = true;
    if (out.heard) feed.last_heard = now;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - feed.started).count();
    if (elapsed < 0) return out;
    auto expected = static_cast<std::uint64_t>(elapsed) * 16;
    if (expected > feed.received + 16000) {
        static const std::vector<float> zeros(16000, 0.0f);
        for (std::uint64_t filled = 0; feed.received + 16000 <= expected && filled < filled_seconds_per_tick; ++filled) {
            feed.received += 16000;
            auto chunks = chunk_audio(feed.chunker, zeros);
            std::ranges::move(chunks, std::back_inserter(out.chunks));
        }
    }
    return out;
}

} // namespace wyvel::voice
