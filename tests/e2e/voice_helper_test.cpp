// The voice helper against the real daemon, without the app: the speech model chosen in the
// settings reaches the helper, the daemon's state shows it linked and ready, a call app's call is
// offered for notes, the notes it takes of a meeting are what the meeting keeps, and its dictations
// and sound test reach the daemon.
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
#include <optional>
#include <set>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// A daemon whose settings choose a tiny speech model it pulled from a stand-in publisher.
class VoiceHelperWithDaemon : public ::testing::Test {
protected:
    // The skips come first, so nothing is built on a machine that can't run the test. After that
    // the order matters: the publisher needs the authority's identity, the manifest needs the
    // model's hash and the publisher's address, and publishers.json has to be complete before the
    // daemon starts. A skip or a failed assertion here also keeps the test body from running.
    void SetUp() override {
        if (!testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        // The display is a member, so it has been started by the time this runs and its failure
        // can be read.
        if (!x.failure().empty()) GTEST_SKIP() << x.failure();
        // One authority serves both ends: its identity goes to the publisher, and its bundle goes
        // to the daemon as extraCa, without which the daemon couldn't verify the publisher's
        // certificate.
        auto ca = testing::make_test_ca(work / "ca");
        publisher.emplace(ca.identity);
        auto key = testing::make_minisign_key(work / "keys");
        auto model = work / "tiny.bin";
        // Several MiB, so the download and the load are at a real model's scale.
        voice::testing::write_tiny_whisper_model(model, 32);
        auto bytes = testing::file_bytes(model);
        // Hash and size are taken from the very file that is served below, so the entry matches
        // the download whatever bytes the model writer produces.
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
        // The manifest is turned into text once. The signature covers exact bytes, so the signed
        // text and the served text have to be this same string.
        auto manifest = json{{"version", 1}, {"builds", json::array()}, {"models", json::array({entry})}}.dump();
        publisher->route("/builds/manifest.json", testing::ok_reply(manifest));
        publisher->route("/builds/manifest.json.sig",
                         testing::ok_reply(testing::minisign_signature(work.path(), key, manifest)));
        publisher->route("/builds/models/tiny.bin", testing::ok_reply(bytes));
        // The stream is a temporary and closes at the end of this statement, so the whole file is
        // on disk before the daemon is given its path.
        std::ofstream(work / "publishers.json")
            << json{{"origins", {{"quenlo", publisher->origin()}}}, {"buildsKey", key.public_b64}, {"extraCa", ca.bundle.string()}}
                   .dump();

        daemon.emplace(DaemonOptions{.env = {{"WYVEL_PUBLISHERS", (work / "publishers.json").string()}}});
        ASSERT_TRUE(daemon->healthy());
        // A daemon without this route answers 404, and then there is nothing here to test.
        if (daemon->call("GET", "/v1/voice/helper").status == 404) GTEST_SKIP() << "this daemon has no voice helper link";
        auto pulled = daemon->call("POST", "/v1/ai/models/tiny-speech/F32/pull");
        ASSERT_EQ(pulled.status, 200) << pulled.body;
        // The pull request is answered before the file is in place, so the model list is asked
        // again until it shows the model's one file as installed.
        ASSERT_TRUE(eventually([&] {
            auto view = json::parse(daemon->call("GET", "/v1/ai/models").body, nullptr, false);
            for (const auto& m : view.value("models", json::array()))
                if (m["id"] == "tiny-speech") return m["files"][0].value("installed", false);
            return false;
        }, 60s)) << daemon->call("GET", "/v1/ai/models").body;
        // Chosen only after the wait above, so the choice names a model that is already on disk.
        auto chosen = daemon->call("POST", "/v1/ai/models/choice", R"({"job":"speech","id":"tiny-speech","quant":"F32"})");
        ASSERT_EQ(chosen.status, 200) << chosen.body;
    }

    // Each call is a new request, so two calls in one condition can see two different moments. The
    // result isn't const, so a member that is missing reads as null and a comparison with it is
    // simply false, which lets the tests poll for members that appear later.
    json state() const { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false); }
    json get_meeting(const std::string& id) const {
        return json::parse(daemon->call("GET", "/v1/meetings/" + id).body, nullptr, false);
    }
    // The assertion needs a function that returns void, and a failure leaves this function but not
    // the test that called it.
    void set(const std::string& settings) const {
        auto set = daemon->call("POST", "/v1/ai/settings", settings);
        ASSERT_EQ(set.status, 200) << set.body;
    }

    // Members are destroyed in reverse order: the daemon goes first, then the publisher it
    // downloads from, then the folder with its files, and the display last.
    voice::testing::XServer x;
    TempFolder work;
    // Optional because it can be built only once SetUp has made the certificate, and not at all
    // when the test is skipped.
    std::optional<testing::Publisher> publisher;
    std::optional<TestDaemon> daemon;
};

TEST_F(VoiceHelperWithDaemon, IsLinkedAndReadyWithTheChosenSpeechModel) {
    set(R"({"dictation":true})");
    // WYVEL_SOCKET ties the helper to this test's own daemon, and DISPLAY to the private display.
    voice::testing::HelperProcess helper({{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}});
    ASSERT_TRUE(eventually([&] {
        // One copy of the state is taken for the three comparisons, so they hold at the same
        // moment.
        auto voice = state()["voice"];
        return voice["connected"] == true && voice["phase"] == "ready" && voice["backend"] == "cpu";
    }, 60s)) << state()["voice"].dump() << "\n" << helper.err();
    EXPECT_EQ(state()["voice"]["listeningForShortcut"], true);

    // Standard input closing is the desktop app letting the helper go.
    helper.close_stdin();
    // The helper has to leave by itself and with code 0: no signal is sent to it.
    EXPECT_EQ(helper.wait(10s), 0);
    // Polled, because the daemon may notice the closed link a little after the process has ended.
    EXPECT_TRUE(eventually([&] { return state()["voice"]["connected"] == false; }, 30s)) << state()["voice"].dump();
}

// Both ends real: what the helper heard on each side is what the meeting keeps and exports.
TEST_F(VoiceHelperWithDaemon, TakesMeetingNotesOfBothSidesIntoTheMeeting) {
    voice::testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    // Each side gets its own sentence and its own file, so each can be played into a different
    // device.
    ASSERT_TRUE(voice::testing::write_speech(work / "mine.wav", "this is what I said in the meeting"));
    ASSERT_TRUE(voice::testing::write_speech(work / "answer.wav", "and this is what they answered"));
    // Far enough from the first words that the answer can't be taken for their echo.
    ASSERT_TRUE(voice::testing::command_output(
        {"sox", (work / "answer.wav").string(), (work / "theirs.wav").string(), "pad", "3", "0"}));
    set(R"({"meetings":true})");
    // PULSE_SERVER points the helper at the private sound server, so it hears what the test plays
    // there. The meetings setting is already on when it starts.
    voice::testing::HelperProcess helper(
        {{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}, {"PULSE_SERVER", sound.address()}});
    // Notes are asked for only after the helper has reported the backend it runs on, so the
    // request doesn't race the helper's start.
    ASSERT_TRUE(eventually([&] { return state()["voice"]["backend"] == "cpu"; }, 60s))
        << state()["voice"].dump() << "\n" << helper.err();

    // The blanks around the title are deliberate: the meeting has to come back as plain Standup.
    auto started = daemon->call("POST", "/v1/meetings/notes", R"({"action":"takeNotes","title":"  Standup  "})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    // Nothing is played before the far side is being recorded, because sound played earlier would
    // be missing from the notes.
    ASSERT_TRUE(eventually([&] { return state()["meetings"]["recording"].value("farSide", false); }, 30s))
        << state()["meetings"].dump() << "\n" << helper.err();
    // What goes into micsink arrives as the microphone and becomes "you"; what goes to spk is the
    // far side and becomes "them".
    ASSERT_TRUE(sound.play(work / "mine.wav", "micsink"));
    ASSERT_TRUE(sound.play(work / "theirs.wav", "spk"));
    auto stopped = daemon->call("POST", "/v1/meetings/notes", R"({"action":"stopNotes"})");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    // Ready only once the helper has sent the rest of the transcript.
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("ready"); }, 90s))
        << state()["meetings"].dump() << "\n" << helper.err();
    // The whole object is compared, so an extra member would fail too. Notes of a few seconds
    // count as 1 minute, not 0.
    EXPECT_EQ(state()["meetings"]["ready"], (json{{"id", id}, {"title", "Standup"}, {"minutes", 1}}));

    auto meeting = get_meeting(id);
    EXPECT_EQ(meeting["title"], "Standup");
    // No call was named in the request, so the app is "pair" and not the name of a call app.
    EXPECT_EQ(meeting["app"], "pair");
    EXPECT_EQ(meeting["endedReason"], "stopped");
    EXPECT_EQ(meeting["farSide"], true);
    // A set, because the number of segments depends on how the speech is cut up. What has to hold
    // is that both speakers occur and no third one does.
    std::set<std::string> speakers;
    for (const auto& segment : meeting["segments"]) {
        speakers.insert(segment["speaker"].get<std::string>());
        // Strictly less, so a segment without any length fails.
        EXPECT_LT(segment["startMs"].get<std::uint64_t>(), segment["endMs"].get<std::uint64_t>()) << segment.dump();
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"you", "them"})) << meeting.dump();

    auto exported = json::parse(daemon->call("GET", "/v1/meetings/" + id + "/export").body, nullptr, false);
    const std::string markdown = exported.value("markdown", "");
    // The export opens with a front matter block whose first entry is the quoted, trimmed title.
    EXPECT_TRUE(markdown.starts_with("---\ntitle: \"Standup\"\n")) << markdown;
    EXPECT_NE(markdown.find("\n## Transcript\n\n- [00:"), std::string::npos) << markdown;
    // The export writes the speakers "you" and "them" with a capital, after the closing bracket of
    // the time.
    EXPECT_NE(markdown.find("] You: "), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("] Them: "), std::string::npos) << markdown;
}

// A call app taking the microphone is offered for notes; the notes taken for it follow the call
// and end when the app lets the microphone go.
TEST_F(VoiceHelperWithDaemon, ACallAppsCallIsOfferedAndItsEndEndsTheNotes) {
    voice::testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    ASSERT_TRUE(voice::testing::write_speech(work / "mine.wav", "this is what I said in the call"));
    set(R"({"meetings":true})");
    voice::testing::HelperProcess helper(
        {{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}, {"PULSE_SERVER", sound.address()}});
    ASSERT_TRUE(eventually([&] { return state()["voice"]["backend"] == "cpu"; }, 60s))
        << state()["voice"].dump() << "\n" << helper.err();

    // A recording program named like the call app: the helper knows programs by their file.
    fs::copy_file(voice::testing::tool({"parec"}).argv[0], work / "zoom");
    // Under its new name the program can't tell from the name that it should record, so --record
    // says it. It is held by a pointer so that the test can end it halfway through.
    auto zoom = std::make_unique<Child>(ChildOptions{{(work / "zoom").string(), "--record", "--device=mic", "/dev/null"},
                                                     {{"PULSE_SERVER", sound.address()}}});
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("call"); }, 60s))
        << state()["meetings"].dump() << "\n" << helper.err();
    // Copied out of the state, because its sinceMs is what names the call when notes are taken for
    // it.
    auto call = state()["meetings"]["call"];
    EXPECT_EQ(call["app"], "zoom");
    EXPECT_EQ(call["question"], "Take notes on this Zoom call?");
    EXPECT_EQ(call["asking"], true);

    // The title sent here has to lose to the call's own: the meeting is expected to be called
    // "Zoom call" further down.
    auto started = daemon->call("POST", "/v1/meetings/notes",
                                json{{"action", "takeNotes"}, {"forCall", call["sinceMs"]}, {"title", "not this"}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    // Either value of farSide will do. The test speaks only into the microphone, so it waits just
    // until recording has begun.
    ASSERT_TRUE(eventually([&] { return state()["meetings"]["recording"].contains("farSide"); }, 30s))
        << state()["meetings"].dump() << "\n" << helper.err();
    ASSERT_TRUE(sound.play(work / "mine.wav", "micsink"));
    // A segment has to arrive while the call is still on, so the notes have content before the
    // call's end stops them.
    ASSERT_TRUE(eventually([&] { return !get_meeting(id)["segments"].empty(); }, 90s)) << helper.err();

    // This is the only end the call is given. No stopNotes is sent, so the meeting can become
    // ready only because the microphone was let go.
    zoom.reset();
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("ready"); }, 90s))
        << state()["meetings"].dump() << "\n" << helper.err();
    // The offer goes away together with the call.
    EXPECT_FALSE(state()["meetings"].contains("call")) << state()["meetings"].dump();
    auto meeting = get_meeting(id);
    EXPECT_EQ(meeting["title"], "Zoom call");
    EXPECT_EQ(meeting["app"], "zoom");
    // This tells an ended call from notes stopped by request, which give "stopped" in the meeting
    // test above.
    EXPECT_EQ(meeting["endedReason"], "call_ended");
    EXPECT_EQ(meeting["segments"][0]["speaker"], "you") << meeting.dump();
}

// The far side of notes taken for an offered call is the call app's own sound, not the speakers'.
TEST_F(VoiceHelperWithDaemon, NotesForAnOfferedCallHearTheCallAppsOwnSound) {
    voice::testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    set(R"({"meetings":true})");
    voice::testing::HelperProcess helper(
        {{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}, {"PULSE_SERVER", sound.address()}});
    ASSERT_TRUE(eventually([&] { return state()["voice"]["backend"] == "cpu"; }, 60s))
        << state()["voice"].dump() << "\n" << helper.err();
    // Sound programs named like the call app: one records the microphone as a call would, the
    // other plays the far side after a pause.
    fs::copy_file(voice::testing::tool({"pacat"}).argv[0], work / "zoom");
    ASSERT_TRUE(voice::testing::write_speech(work / "answer.wav", "and this is what they answered"));
    // The three seconds of silence in front leave time to start the notes before the first word is
    // played.
    ASSERT_TRUE(voice::testing::command_output(
        {"sox", (work / "answer.wav").string(), (work / "call.wav").string(), "pad", "3", "0"}));
    // Shared by both programs and the pactl query below, so they talk to the same sound server.
    const std::map<std::string, std::optional<std::string>> server{{"PULSE_SERVER", sound.address()}};
    Child listening({{(work / "zoom").string(), "--record", "--device=mic", "/dev/null"}, server});
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("call"); }, 60s))
        << state()["meetings"].dump() << "\n" << helper.err();
    auto call = state()["meetings"]["call"];

    Child playing({{(work / "zoom").string(), "--playback", "--latency-msec=20", "--device=spk", (work / "call.wav").string()},
                   server});
    // The app's stream has to exist before notes start, or there would be no sound of its own to
    // record. A failed pactl counts as no stream yet.
    ASSERT_TRUE(eventually([&] {
        return !voice::testing::command_output({"pactl", "list", "short", "sink-inputs"}, server).value_or("").empty();
    }, 30s));
    auto started = daemon->call("POST", "/v1/meetings/notes", json{{"action", "takeNotes"}, {"forCall", call["sinceMs"]}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    ASSERT_TRUE(eventually([&] { return state()["meetings"]["recording"].value("farSide", false); }, 30s))
        << state()["meetings"].dump() << "\n" << helper.err();
    // Waiting for the player to finish puts the whole answer on the server before the notes are
    // stopped.
    EXPECT_EQ(playing.wait(30s), 0) << playing.err();
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/notes", R"({"action":"stopNotes"})").status, 200);
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("ready"); }, 90s))
        << state()["meetings"].dump() << "\n" << helper.err();
    auto segments = get_meeting(id)["segments"];
    // Nothing is spoken into the microphone, so the one answer has to give one segment and no
    // second copy of it from another source.
    ASSERT_EQ(segments.size(), 1u) << segments.dump() << helper.err();
    EXPECT_EQ(segments[0]["speaker"], "them");
    // The segments can't show this alone: the app plays to spk, so recording the speakers would
    // have caught the same words. The helper's log tells the two apart.
    EXPECT_EQ(helper.err().find("recording the speakers instead"), std::string::npos) << helper.err();
}

// A dictation the daemon starts and stops is among its recent ones, and copying it again puts it
// on the display's clipboard.
TEST_F(VoiceHelperWithDaemon, DictatesOnTheDaemonsWordAndCopiesTheTextAgain) {
    voice::testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    ASSERT_TRUE(voice::testing::write_speech(work / "speech.wav", "hello from the microphone"));
    set(R"({"dictation":true})");
    voice::testing::HelperProcess helper(
        {{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}, {"PULSE_SERVER", sound.address()}});
    ASSERT_TRUE(eventually([&] { return state()["voice"]["phase"] == "ready" && state()["voice"]["backend"] == "cpu"; }, 60s))
        << state()["voice"].dump() << "\n" << helper.err();

    ASSERT_EQ(daemon->call("POST", "/v1/voice/dictate", R"({"action":"start"})").status, 200);
    // The speech is played only once the helper listens, or its beginning would be lost.
    ASSERT_TRUE(eventually([&] { return state()["voice"]["phase"] == "listening"; }, 30s)) << state()["voice"].dump();
    EXPECT_EQ(state()["voice"]["microphone"], "mic");
    ASSERT_TRUE(sound.play(work / "speech.wav", "micsink"));
    ASSERT_EQ(daemon->call("POST", "/v1/voice/dictate", R"({"action":"stop"})").status, 200);
    // The text is written after the stop, so the recent list fills some time later.
    ASSERT_TRUE(eventually([&] { return !state()["voice"]["recent"].empty(); }, 60s))
        << state()["voice"].dump() << "\n" << helper.err();
    // The words aren't compared with what was spoken. A tiny model is judged only on giving some
    // text.
    const std::string text = state()["voice"]["recent"][0]["text"];
    // Needed for the clipboard check below: an empty text would equal the empty string that a
    // failed xclip gives.
    ASSERT_FALSE(text.empty());

    // Index 0 is the newest dictation, and paste is off, so the text should go to the clipboard
    // and no further.
    ASSERT_EQ(daemon->call("POST", "/v1/voice/last", R"({"index":0,"paste":false})").status, 200);
    // xclip fails while nobody owns the clipboard; that reads as empty, so the poll goes on.
    auto clipboard = [&] {
        return voice::testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}})
            .value_or("");
    };
    EXPECT_TRUE(eventually([&] { return clipboard() == text; }, 30s)) << clipboard();
}

TEST_F(VoiceHelperWithDaemon, HearsItsTestChimeThroughTheSpeakers) {
    voice::testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    set(R"({"meetings":true})");
    voice::testing::HelperProcess helper(
        {{"WYVEL_SOCKET", daemon->socket().string()}, {"DISPLAY", x.display()}, {"PULSE_SERVER", sound.address()}});
    // Only the link is waited for here, not the speech model, since no words have to be
    // recognised.
    ASSERT_TRUE(eventually([&] { return state()["voice"]["connected"] == true; }, 60s)) << helper.err();
    // Followed before the test is asked for, so its result can't go by unseen.
    auto events = daemon->follow_events(60s);
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/test-audio").status, 200);
    // Waits for a result of either kind and judges it afterwards, so a chime that wasn't heard
    // fails at once and shows the events.
    ASSERT_TRUE(events->wait_for_output("\"heard\":", 30s)) << events->out() << helper.err();
    EXPECT_NE(events->out().find("\"heard\":true"), std::string::npos) << events->out();
}

} // namespace
} // namespace wyvel::e2e
