// The diagnostic commands as the desktop app runs them: the built program, its two streams and
// its exit code.
#include "voice/testing/desktop.hpp"
#include "voice/testing/tiny_whisper_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using wyvel::testing::write_file;

e2e::ChildRun voice(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), WYVEL_VOICE_BINARY);
    return e2e::run_child({args, env, {}}, 120s);
}

std::string le32(std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string le16(std::uint16_t v) {
    return std::string{char(v), char(v >> 8)};
}

std::string fmt_chunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t format = 1) {
    return "fmt " + le32(16) + le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
           le16(channels * bits / 8) + le16(bits);
}

std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(VoiceCommands, KeyboardAndUnknownCommands) {
    auto keyboard = voice({"keyboard", "extra"});
    EXPECT_EQ(keyboard.status, 0);
    EXPECT_EQ(keyboard.out, "{\"fnUsage\":null}\n");

    for (auto args : std::vector<std::vector<std::string>>{{"Devices"}, {"transcribe", "only-a-model"}}) {
        auto run = voice(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "wyvel-voice: unknown command " + args[0] + "\n");
    }

    for (auto args : std::vector<std::vector<std::string>>{{"permissions"}, {"permissions", "--request=microphone"}}) {
        auto run = voice(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{\"accessibility\":true,\"inputMonitoring\":true,\"microphone\":\"granted\"}\n");
    }
}

TEST(VoiceCommands, TranscribeRefusesWhatIsNotSixteenBitAudio) {
    wyvel::testing::TempFolder dir;
    auto model = dir / "model.bin";
    testing::write_tiny_whisper_model(model);
    struct Case {
        std::string name;
        std::string bytes;
        std::string sentence; // after the path
    };
    std::vector<Case> cases = {
        {"short.wav", "RIFF", " isn't a WAV file"},
        {"header.wav", "RIFF" + le32(4) + "WAVE", " has no audio"},
        {"eight.wav", riff(fmt_chunk(1, 16000, 8) + "data" + le32(2) + "ab"), " must be 16-bit PCM"},
        {"zero-rate.wav", riff(fmt_chunk(2, 0, 16) + "data" + le32(4) + "abcd"), " must be 16-bit PCM"},
        {"no-fmt.wav", riff("data" + le32(2) + "ab"), " must be 16-bit PCM"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto run = voice({"transcribe", model.string(), (dir / c.name).string()});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, (dir / c.name).string() + c.sentence + "\n");
    }
    // Files that can't be read are refused with the system's words, never a crash.
    std::filesystem::create_directory(dir / "folder.wav");
    for (auto [name, cause] : {std::pair{"absent.wav", "No such file or directory"}, {"folder.wav", "Is a directory"}}) {
        auto run = voice({"transcribe", model.string(), (dir / name).string()});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.err, (dir / name).string() + ": " + cause + "\n");
    }
}

TEST(VoiceCommands, TranscribeRunsTheSpeechLibrary) {
    wyvel::testing::TempFolder dir;
    auto model = dir / "model.bin";
    testing::write_tiny_whisper_model(model);
    auto speech = dir / "speech.wav";
    ASSERT_TRUE(testing::write_speech(speech, "hello world"));

    auto run = voice({"transcribe", model.string(), speech.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["backend"], "cpu");
    EXPECT_TRUE(report["text"].is_string());
    // espeak writes 22050 Hz; what reaches the engine is the resampled length.
    EXPECT_GT(report["seconds"].get<double>(), 0.5);
    EXPECT_TRUE(report["loadMs"].is_number_integer());

    // A stereo file with a format code the reader doesn't look at, over two data chunks: only the
    // last chunk's 32000 frames are heard, one sample late through the resampler.
    std::string frames(32000 * 4, '\0');
    write_file(dir / "stereo.wav", riff(fmt_chunk(2, 16000, 16, 3) + "data" + le32(8) + std::string(8, '\x10') +
                                        "data" + le32(static_cast<std::uint32_t>(frames.size())) + frames));
    auto stereo = voice({"transcribe", model.string(), (dir / "stereo.wav").string()});
    ASSERT_EQ(stereo.status, 0) << stereo.err;
    EXPECT_EQ(nlohmann::json::parse(stereo.out)["seconds"].get<double>(), static_cast<double>(31999.0f / 16000.0f));

    auto no_model = voice({"transcribe", (dir / "absent.bin").string(), speech.string()});
    EXPECT_EQ(no_model.status, 1);
    EXPECT_EQ(no_model.err,
              "The speech model couldn't be loaded (the model file doesn't exist). Download it again in Settings › "
              "Models.\n");

    write_file(dir / "not-a-model.bin", "this is no model");
    auto garbage = voice({"transcribe", (dir / "not-a-model.bin").string(), speech.string()});
    EXPECT_EQ(garbage.err,
              "The speech model couldn't be loaded (the file isn't a whisper model). Download it again in Settings › "
              "Models.\n");
}

TEST(VoiceCommands, DevicesListsTheSoundServersSources) {
    testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    auto run = voice({"devices"}, {{"PULSE_SERVER", sound.address()}});
    ASSERT_EQ(run.status, 0) << run.err;
    auto devices = nlohmann::json::parse(run.out);
    EXPECT_EQ(devices["default"], "mic");
    EXPECT_THAT(devices["all"].get<std::vector<std::string>>(),
                ::testing::IsSupersetOf({"mic", "spk.monitor", "micsink.monitor"}));

    auto none = voice({"devices"}, {{"PULSE_SERVER", "unix:/nonexistent/native"}});
    EXPECT_EQ(none.out, "{\"all\":[],\"default\":null}\n");
}

} // namespace
} // namespace wyvel::voice
