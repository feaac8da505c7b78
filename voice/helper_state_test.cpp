// The helper's state driven directly: background jobs run when the test says, messages collected.
#include "voice/helper_state.hpp"
#include "voice/testing/tiny_whisper_model.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace wyvel::voice {
namespace {

// Stands in for the world around HelperState: outgoing messages are kept as JSON text in the order
// sent, and blocking jobs wait in a queue, so a test decides when each result arrives. The
// callbacks capture this, so a Harness must not be copied or moved. The two containers are
// declared before state so that they exist before it and outlive it.
struct Harness {
    std::vector<std::string> sent;
    std::deque<std::function<WorkerEvent()>> jobs;
    HelperState state{HelperLinks{
        [this](const api::voice::FromVoice& m) { sent.push_back(api::voice::write_from_voice(m)); },
        [this](std::function<WorkerEvent()> job) { jobs.push_back(std::move(job)); },
        [](std::function<void()>) {},
        nullptr,
    }};

    // Runs the oldest job on the test's own thread and hands its event back to the state. The job
    // leaves the queue first, so work spawned while handling its event lines up behind what was
    // waiting. A failed assertion returns from this method alone; the calling test carries on.
    void run_next_job() {
        ASSERT_FALSE(jobs.empty());
        auto job = std::move(jobs.front());
        jobs.pop_front();
        handle_worker_event(state, job());
    }
};

api::voice::VoiceConfig config_for(const std::string& path) {
    api::voice::VoiceConfig config;
    config.dictation = false; // no shortcut watcher in these tests
    config.model = api::voice::SpeechModel{"m", "M", path};
    return config;
}

TEST(HelperState, AnEngineLentOutWhileAnotherModelLoadsIsNotPutBack) {
    wyvel::testing::TempFolder dir;
    testing::write_tiny_whisper_model(dir / "a.bin");
    std::filesystem::copy_file(dir / "a.bin", dir / "b.bin");
    Harness h;
    handle_command(h.state, config_for((dir / "a.bin").string()));
    h.run_next_job();
    ASSERT_TRUE(h.state.engine);
    EXPECT_EQ(h.sent.back(), R"({"type":"ready","backend":"cpu","listeningForShortcut":false})");

    // A dictation borrows the engine; meanwhile the settings name another model.
    auto lent = std::make_shared<SpeechEngine>(std::move(*h.state.engine));
    // Moving the engine out leaves the optional holding an emptied engine, so it has to be reset
    // to read as absent. The pending flag then marks the engine as lent.
    h.state.engine.reset();
    h.state.transcription_pending = true;
    handle_command(h.state, config_for((dir / "b.bin").string()));
    EXPECT_EQ(h.sent.back(), R"({"type":"loading"})");
    // The event names the model the engine was loaded from, a.bin, while the config now asks for
    // b.bin. That mismatch is what keeps the engine from being put back.
    handle_worker_event(h.state, DictationDone{lent, (dir / "a.bin").string(), DictationEmpty{}});
    EXPECT_FALSE(h.state.engine) << "the old model would transcribe under the new one's name";
    EXPECT_EQ(h.sent.back(), R"({"type":"stopped","reason":"empty"})");

    h.run_next_job();
    EXPECT_TRUE(h.state.engine);
    EXPECT_EQ(h.sent.back(), R"({"type":"ready","backend":"cpu","listeningForShortcut":false})");

    // A load that a newer config overtook is dropped when it arrives.
    handle_command(h.state, config_for((dir / "a.bin").string()));
    handle_command(h.state, config_for((dir / "b.bin").string()));
    // Each config queued its own load and jobs run oldest first, so the next result is for a.bin,
    // which is no longer wanted, and the one after is for b.bin.
    ASSERT_EQ(h.jobs.size(), 2u);
    h.run_next_job();
    EXPECT_TRUE(h.state.loading);
    EXPECT_FALSE(h.state.engine);
    h.run_next_job();
    EXPECT_FALSE(h.state.loading);
    EXPECT_TRUE(h.state.engine);
}

TEST(HelperState, StartsNoDictationWhileTheModelLoads) {
    wyvel::testing::TempFolder dir;
    Harness h;
    // absent.bin is never written, so its load can only fail. Until that job runs the refusal says
    // the model is loading; afterwards it says there is no model.
    auto config = config_for((dir / "absent.bin").string());
    config.dictation = true;
    config.shortcut.key = ShortcutKey::custom; // no custom keys: the watcher isn't started
    handle_command(h.state, config);
    start_dictation(h.state, true);
    EXPECT_EQ(h.sent.back(), R"({"type":"error","message":"The speech model is still loading. Try again in a moment."})");
    h.run_next_job();
    start_dictation(h.state, true);
    EXPECT_EQ(h.sent.back(),
              R"({"type":"error","message":"The speech model isn't downloaded yet. Download it in Settings › Models."})");
}

// A recording whose microphone delivered `blocks` since it started `ago`.
DictationRecording recording_of(std::vector<std::vector<float>> blocks, bool hands_free,
                                std::chrono::seconds ago = std::chrono::seconds(0)) {
    DictationRecording r;
    r.capture = std::make_unique<AudioCapture>();
    for (auto& block : blocks) r.capture->channel->blocks.push_back(std::move(block));
    // Backdating the start lets the ten-minute case run without waiting.
    r.started = r.last_level = std::chrono::steady_clock::now() - ago;
    r.hands_free = hands_free;
    return r;
}

TEST(HelperState, RecordingChecksEndADictationThatHearsNothing) {
    // At 16 kHz, 4800 samples are 0.3 seconds and 960000 are a full minute. The single sound sits
    // in the last sample, so a check that stopped short of the end would miss it.
    const std::vector<float> zeros(4800, 0.0f), quiet(960000, 0.001f), one_sound = [] {
        std::vector<float> v(4800, 0.0f);
        v[4799] = 0.5f;
        return v;
    }();
    struct Case {
        const char* name;
        std::vector<std::vector<float>> blocks;
        bool hands_free;
        std::chrono::seconds ago;
        std::optional<std::string> last; // the last message, or none when it still records
    };
    // The cases come in near pairs: 4800 zeros against 4799 fixes the length needed to call a
    // microphone dead, and the two quiet minutes differ in hands_free alone, showing that silence
    // doesn't end a held dictation.
    const std::vector<Case> cases = {
        {"a dead microphone", {zeros}, false, {}, R"({"type":"error","message":"Can't hear the microphone. Check Settings › Dictation."})"},
        {"too few samples to tell", {std::vector<float>(4799, 0.0f)}, false, {}, std::nullopt},
        {"one sound passes the test", {one_sound}, false, {}, std::nullopt},
        {"a minute of quiet, hands-free", {one_sound, quiet}, true, {}, R"({"type":"stopped","reason":"silence"})"},
        {"a minute of quiet, held", {one_sound, quiet}, false, {}, std::nullopt},
        {"ten minutes", {one_sound}, false, std::chrono::seconds(600), R"({"type":"transcribing"})"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.state.config.emplace();
        h.state.engine = std::nullopt;
        h.state.piece_running = true; // a notes piece holds the engine, so a stop parks the dictation
        h.state.recording = recording_of(c.blocks, c.hands_free, c.ago);
        take_in_audio(h.state);
        check_recording(h.state);
        // Level messages may be sent while recording goes on, so they are left out and what
        // remains should be the message that ended it.
        std::vector<std::string> ends;
        for (const auto& m : h.sent)
            if (!m.starts_with(R"({"type":"level")")) ends.push_back(m);
        if (c.last) {
            ASSERT_EQ(ends.size(), 1u) << c.name;
            EXPECT_EQ(ends.back(), *c.last) << c.name;
            EXPECT_FALSE(h.state.recording) << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, and then ends has a
            // first element.
            EXPECT_TRUE(ends.empty()) << c.name << ": " << ends.front();
            EXPECT_TRUE(h.state.recording) << c.name;
        }
    }
}

} // namespace
} // namespace wyvel::voice
