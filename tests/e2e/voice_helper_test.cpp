// The voice helper against the real daemon, without the app: the speech model chosen in the
// settings reaches the helper, and what the helper hears reaches the daemon's meetings, dictations
// and sound test, on a desktop and sound server of the test's own.
#include "tests/support/eventually.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"
#include "voice/testing/desktop.hpp"
#include "voice/testing/helper_process.hpp"
#include "voice/testing/tiny_whisper_model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

class VoiceHelperWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        if (!x.failure().empty()) GTEST_SKIP() << x.failure();
        if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
        ca.emplace(testing::make_test_ca(work / "ca"));
        publisher.emplace(ca->identity);
        auto key = testing::make_minisign_key(work / "keys");
        auto model = work / "tiny.bin";
        voice::testing::write_tiny_whisper_model(model);
        auto bytes = testing::file_bytes(model);
        json entry{{"id", "tiny-speech"},
                   {"kind", "speech"},
                   {"name", "Tiny speech"},
                   {"license", "mit"},
                   {"notice", publisher->origin() + "/builds/models/tiny-notice.txt"},
                   {"version", "1"},
                   {"tested", "full"},
                   {"files", json::array({{{"quant", "F32"},
                                           {"url", publisher->origin() + "/builds/models/tiny.bin"},
                                           {"sha256", testing::sha256sum(model)},
                                           {"size", bytes.size()}}})}};
        auto manifest = json{{"version", 1}, {"builds", json::array()}, {"models", json::array({entry})}}.dump();
        publisher->route("/builds/manifest.json", testing::ok_reply(manifest));
        publisher->route("/builds/manifest.json.sig",
                         testing::ok_reply(testing::minisign_signature(work.path(), key, manifest)));
        publisher->route("/builds/models/tiny.bin", testing::ok_reply(bytes));
        std::ofstream(work / "publishers.json") << json{{"origins", {{"quenlo", publisher->origin()}}},
                                                        {"buildsKey", key.public_b64},
                                                        {"extraCa", ca->bundle.string()}}
                                                       .dump();

        daemon.emplace(DaemonOptions{.env = {{"WYVEL_PUBLISHERS", (work / "publishers.json").string()}}});
        ASSERT_TRUE(daemon->healthy());
        if (daemon->call("GET", "/v1/voice/helper").status == 404) GTEST_SKIP() << "this daemon has no voice helper link";
        auto pulled = daemon->call("POST", "/v1/ai/models/tiny-speech/F32/pull");
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        ASSERT_TRUE(eventually([&] {
            auto view = json::parse(daemon->call("GET", "/v1/ai/models").body, nullptr, false);
            for (const auto& m : view.value("models", json::array()))
                if (m["id"] == "tiny-speech") return m["files"][0].value("installed", false);
            return false;
        }, 60s)) << daemon->call("GET", "/v1/ai/models").body;
        auto chosen = daemon->call("POST", "/v1/ai/models/choice", R"({"job":"speech","id":"tiny-speech","quant":"F32"})");
        ASSERT_EQ(chosen.status, 200) << chosen.body;
    }

    void settings(const json& changes) const {
        auto set = daemon->call("POST", "/v1/ai/settings", changes.dump());
        ASSERT_EQ(set.status, 200) << set.body;
    }

    json voice_state() const { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false)["voice"]; }

    json get(const std::string& path) const {
        auto answer = daemon->call("GET", path);
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    // The helper as the app starts it, once the daemon shows it linked with the model loaded.
    void start_helper() {
        helper.emplace(std::map<std::string, std::string>{{"WYVEL_SOCKET", daemon->socket().string()},
                                                         {"DISPLAY", x.display()},
                                                         {"PULSE_SERVER", sound.address()}});
        ASSERT_TRUE(eventually([&] {
            auto voice = voice_state();
            return voice["connected"] == true && voice["modelReady"] == true && voice["backend"] == "cpu";
        }, 60s)) << voice_state().dump() << "\n" << helper->err();
    }

    std::string clipboard() const {
        return voice::testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}})
            .value_or("");
    }

    voice::testing::XServer x;
    voice::testing::SoundServer sound;
    TempFolder work;
    std::optional<testing::TestCa> ca;
    std::optional<testing::Publisher> publisher;
    std::optional<TestDaemon> daemon;
    std::optional<voice::testing::HelperProcess> helper;
};

TEST_F(VoiceHelperWithDaemon, IsLinkedAndReadyWithTheChosenSpeechModel) {
    settings({{"dictation", true}});
    start_helper();
    EXPECT_EQ(voice_state()["listeningForShortcut"], true);

    // Standard input closing is the desktop app letting the helper go.
    helper->close_stdin();
    EXPECT_EQ(helper->wait(10s), 0);
    EXPECT_TRUE(eventually([&] { return voice_state()["connected"] == false; }, 30s)) << voice_state().dump();
}

TEST_F(VoiceHelperWithDaemon, NotesOfACallReachTheMeetingFromBothSides) {
    settings({{"meetings", true}});
    start_helper();
    ASSERT_TRUE(voice::testing::write_speech(work / "mine.wav", "this is what I said in the meeting"));
    ASSERT_TRUE(voice::testing::write_speech(work / "theirs.wav", "and this is what they answered"));

    auto taken = daemon->call("POST", "/v1/meetings/notes", R"({"action":"takeNotes"})");
    ASSERT_EQ(taken.status, 200) << taken.body;
    const std::string id = json::parse(taken.body).value("id", "");
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + id).value("farSide", false); }, 30s))
        << get("/v1/meetings/" + id).dump() << helper->err();
    ASSERT_TRUE(sound.play(work / "mine.wav", "micsink"));
    ASSERT_TRUE(sound.play(work / "theirs.wav", "spk"));
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/notes", R"({"action":"stopNotes"})").status, 200);

    // The meeting is over once the helper has transcribed what it still held.
    auto meetings = [&] { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false)["meetings"]; };
    ASSERT_TRUE(eventually([&] { return meetings().contains("ready") && !meetings().contains("recording"); }, 60s))
        << meetings().dump() << helper->err();
    auto meeting = get("/v1/meetings/" + id);
    std::map<std::string, json> by_speaker;
    for (const auto& segment : meeting["segments"]) by_speaker[segment["speaker"]] = segment;
    ASSERT_TRUE(by_speaker.contains("you") && by_speaker.contains("them")) << meeting.dump() << helper->err();
    // One timeline for both sides: the microphone's speech was played first.
    EXPECT_LT(by_speaker["you"]["startMs"].get<std::uint64_t>(), by_speaker["them"]["startMs"].get<std::uint64_t>());
    auto markdown = get("/v1/meetings/" + id + "/export").value("markdown", "");
    EXPECT_NE(markdown.find("] You: "), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("] Them: "), std::string::npos) << markdown;
}

TEST_F(VoiceHelperWithDaemon, ACallAppThatRecordsIsOfferedNotesThatHearItsOwnSound) {
    settings({{"meetings", true}});
    start_helper();
    // Sound programs named like the call app: the helper knows programs by their file. One records
    // the microphone as a call would; the other plays the far side, after a pause.
    std::filesystem::copy_file(voice::testing::tool({"pacat"}).argv[0], work / "zoom");
    ASSERT_TRUE(voice::testing::write_speech(work / "theirs.wav", "and this is what they answered"));
    ASSERT_TRUE(voice::testing::command_output(
        {"sox", (work / "theirs.wav").string(), (work / "call.wav").string(), "pad", "3", "0"}));
    const std::map<std::string, std::optional<std::string>> server{{"PULSE_SERVER", sound.address()}};
    Child listening({{(work / "zoom").string(), "--record", "--device=mic", "/dev/null"}, server, work.path()});
    auto meetings = [&] { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false)["meetings"]; };
    ASSERT_TRUE(eventually([&] { return meetings().contains("call"); }, 30s)) << meetings().dump() << helper->err();
    auto call = meetings()["call"];
    EXPECT_EQ(call["app"], "zoom");
    EXPECT_EQ(call["name"], "Zoom call");

    Child playing({{(work / "zoom").string(), "--playback", "--latency-msec=20", "--device=spk", (work / "call.wav").string()},
                   server,
                   work.path()});
    ASSERT_TRUE(eventually([&] {
        return !voice::testing::command_output({"pactl", "list", "short", "sink-inputs"}, server).value_or("").empty();
    }, 30s));
    auto taken = daemon->call("POST", "/v1/meetings/notes",
                              json{{"action", "takeNotes"}, {"forCall", call["sinceMs"]}}.dump());
    ASSERT_EQ(taken.status, 200) << taken.body;
    const std::string id = json::parse(taken.body).value("id", "");
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + id).value("farSide", false); }, 30s)) << helper->err();
    EXPECT_EQ(playing.wait(30s), 0) << playing.err();
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/notes", R"({"action":"stopNotes"})").status, 200);
    ASSERT_TRUE(eventually([&] { return !meetings().contains("recording"); }, 60s)) << meetings().dump();
    auto segments = get("/v1/meetings/" + id)["segments"];
    ASSERT_EQ(segments.size(), 1u) << segments.dump() << helper->err();
    EXPECT_EQ(segments[0]["speaker"], "them");
    EXPECT_EQ(get("/v1/meetings/" + id)["app"], "zoom");
    // The far side was the call app's own sound, not everything the speakers played.
    EXPECT_EQ(helper->err().find("recording the speakers instead"), std::string::npos) << helper->err();
}

TEST_F(VoiceHelperWithDaemon, DictatesOnTheDaemonsWordAndCopiesTheTextAgain) {
    settings({{"dictation", true}});
    start_helper();
    ASSERT_TRUE(voice::testing::write_speech(work / "speech.wav", "hello from the microphone"));
    auto started = daemon->call("POST", "/v1/voice/dictate", R"({"action":"start"})");
    ASSERT_EQ(started.status, 200) << started.body;
    ASSERT_TRUE(eventually([&] { return voice_state()["phase"] == "listening"; }, 30s)) << voice_state().dump();
    EXPECT_EQ(voice_state()["microphone"], "mic");
    ASSERT_TRUE(sound.play(work / "speech.wav", "micsink"));
    ASSERT_EQ(daemon->call("POST", "/v1/voice/dictate", R"({"action":"stop"})").status, 200);
    ASSERT_TRUE(eventually([&] { return !voice_state()["recent"].empty(); }, 60s)) << voice_state().dump() << helper->err();
    const std::string text = voice_state()["recent"][0]["text"];
    ASSERT_FALSE(text.empty());

    // Copying the last dictation again is the helper's work: the text is on the display's clipboard.
    ASSERT_EQ(daemon->call("POST", "/v1/voice/last", R"({"index":0,"paste":false})").status, 200);
    EXPECT_TRUE(eventually([&] { return clipboard() == text; }, 30s)) << clipboard();
}

TEST_F(VoiceHelperWithDaemon, HearsItsTestChimeThroughTheSpeakers) {
    settings({{"meetings", true}});
    start_helper();
    auto events = daemon->follow_events(60s);
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/test-audio").status, 200);
    ASSERT_TRUE(events->wait_for_output("systemAudio", 30s)) << events->out() << helper->err();
    ASSERT_TRUE(eventually([&] { return events->out().find("\"heard\":") != std::string::npos; }, 10s)) << events->out();
    EXPECT_NE(events->out().find("\"heard\":true"), std::string::npos) << events->out();
}

} // namespace
} // namespace wyvel::e2e
