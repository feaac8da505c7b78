// The call app's streams on a real sound server: what counts as the app playing sound.
#include "voice/audio/call_app_sound.hpp"

#include "voice/testing/desktop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;

std::string raw_audio(float amplitude) {
    std::string bytes;
    for (int i = 0; i < 16000 * 30; ++i) {
        auto v = static_cast<std::int16_t>(amplitude * 32767.0f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * i / 16000.0f));
        bytes.append(reinterpret_cast<const char*>(&v), 2);
    }
    return bytes;
}

TEST(CallAppSound, PlayingMeansSoundNotASilentStream) {
    testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    wyvel::testing::TempFolder dir;
    ::setenv("PULSE_SERVER", sound.address().c_str(), 1);
    std::filesystem::copy_file(testing::tool({"pacat"}).argv[0], dir / "zoom");
    struct Case {
        const char* name;
        float amplitude;
        std::vector<std::string> watched;
        bool playing;
    };
    // A muted far side still keeps its stream open, playing zeros.
    const std::vector<Case> cases = {
        {"silence", 0.0f, {"zoom"}, false},
        {"a tone", 0.3f, {"zoom"}, true},
        {"another app's tone", 0.3f, {"teams"}, false},
    };
    for (const auto& c : cases) {
        wyvel::testing::write_file(dir / "call.raw", raw_audio(c.amplitude));
        e2e::Child app({{(dir / "zoom").string(), "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                         "--device=spk", (dir / "call.raw").string()},
                        {{"PULSE_SERVER", sound.address()}},
                        dir.path()});
        bool streaming = false;
        for (int i = 0; i < 200 && !streaming; ++i) {
            auto inputs = testing::command_output({"pactl", "list", "short", "sink-inputs"}, {{"PULSE_SERVER", sound.address()}});
            streaming = inputs && !inputs->empty();
            if (!streaming) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(streaming) << c.name << app.err();
        EXPECT_EQ(call_app_playing(c.watched), c.playing) << c.name;
    }
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace wyvel::voice
