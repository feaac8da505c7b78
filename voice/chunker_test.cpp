#include "voice/chunker.hpp"

#include "voice/audio/loudness.hpp"

#include <gtest/gtest.h>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;

std::vector<float> speech(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = (i / 8) % 2 ? 0.5f : -0.5f; // level 0.94
    return out;
}

std::vector<float> silence(std::size_t samples) {
    return std::vector<float>(samples, 0.0f);
}

TEST(Chunker, CutsAtPausesAndAtTheLongestLength) {
    Chunker c;
    c.offset = 3200;
    EXPECT_TRUE(chunk_audio(c, speech(80000)).empty());
    auto cut = chunk_audio(c, silence(9600));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].samples.size(), 89600u);
    EXPECT_EQ(cut[0].start_ms, 200u);

    Chunker early;
    EXPECT_TRUE(chunk_audio(early, speech(48000)).empty());
    EXPECT_TRUE(chunk_audio(early, silence(9600)).empty()) << "a pause before 4 s doesn't cut";

    Chunker talker;
    auto long_cuts = chunk_audio(talker, speech(800000 + 1599));
    ASSERT_EQ(long_cuts.size(), 2u);
    EXPECT_EQ(long_cuts[1].start_ms, 25000u);
    EXPECT_EQ(talker.pending.size(), 1599u);

    // Too little speech to keep, but its time still passes.
    Chunker mumble;
    auto few = speech(4 * 1600);
    few.resize(64000 + 9600, 0.0f);
    EXPECT_TRUE(chunk_audio(mumble, few).empty());
    EXPECT_EQ(mumble.offset, 64000u);
    EXPECT_EQ(mumble.pending.size(), 9600u);

    Chunker tail;
    chunk_audio(tail, speech(5 * 1600 + 700));
    auto flushed = flush_chunker(tail);
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].samples.size(), 5u * 1600 + 700);
    EXPECT_TRUE(flush_chunker(tail).empty());
}

TEST(Chunker, FillsTheGapsOfAStalledDevice) {
    auto started = std::chrono::steady_clock::now();
    ChunkFeed feed;
    feed.capture = std::make_unique<AudioCapture>();
    feed.started = feed.last_heard = started;
    auto pumped = pad_audio_gaps(feed, started + 3500ms);
    EXPECT_TRUE(pumped.chunks.empty());
    EXPECT_FALSE(pumped.heard);
    EXPECT_EQ(feed.received, 48000u);

    feed.capture->channel->blocks.push_back(speech(1600));
    feed.capture->channel->closed = true;
    pumped = pad_audio_gaps(feed, started + 3600ms);
    EXPECT_TRUE(pumped.heard);
    EXPECT_TRUE(feed.ended);
    EXPECT_EQ(feed.received, 49600u);
    EXPECT_EQ(feed.last_heard, started + 3600ms);

    // Back from hours of suspend: the silence is filled a minute at a time, not in one tick.
    pad_audio_gaps(feed, started + 3h);
    EXPECT_EQ(feed.received, 49600u + 60u * 16000);

    ChunkFeed closed_side;
    closed_side.started = started;
    pad_audio_gaps(closed_side, started + 10s);
    EXPECT_EQ(closed_side.received, 0u);
}

TEST(Loudness, LevelsAndSilence) {
    EXPECT_EQ(audio_level({}), 0.0f);
    EXPECT_EQ(audio_level(std::vector<float>(100, 1.0f)), 1.0f);
    EXPECT_EQ(audio_level(std::vector<float>(100, 0.0001f)), 0.0f);
    EXPECT_NEAR(audio_level(std::vector<float>(100, 0.01f)), 0.4f, 1e-6);
    EXPECT_TRUE(is_all_zero(std::vector<float>{0.0f, -0.0f}));

    SilenceRun run;
    EXPECT_FALSE(run.feed(silence(960000 - 1)));
    EXPECT_TRUE(run.feed(silence(1)));
    EXPECT_FALSE(run.feed(speech(1600)));
    EXPECT_EQ(run.run, 0u);
}

} // namespace
} // namespace wyvel::voice
