// Helper mode against a stand-in daemon: the link's start and end, the model's loading, the
// commands' answers.
#include "voice/testing/desktop.hpp"
#include "voice/testing/fake_daemon.hpp"
#include "voice/testing/helper_process.hpp"
#include "voice/testing/tiny_whisper_model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string config(const std::string& model_path, const std::string& extra = "") {
    std::string model = model_path.empty() ? "null" : R"({"id":"tiny","name":"Tiny","path":")" + model_path + R"("})";
    return R"({"type":"config","dictation":true,"shortcut":{"key":"custom","mode":"doubleTap","custom":{"modifiers":[],"key":"F9"}},"microphone":null,"languages":[],"sounds":false,"model":)" +
           model + extra + "}";
}

TEST(VoiceLink, EndsWithTheDaemonOrStandardInput) {
    wyvel::testing::TempFolder dir;
    {
        testing::HelperProcess helper({{"WYVEL_SOCKET", (dir / "absent.sock").string()}});
        EXPECT_EQ(helper.wait(10s), 1);
        EXPECT_THAT(helper.err(), ::testing::MatchesRegex(
                                      "[0-9-]+T[0-9:]+\\.[0-9]{6}Z ERROR wyvel_voice: dictation stopped: Quenlo isn't "
                                      "running. Open the Quenlo app, or run `wyveld`.\n"));
    }
    {
        testing::HelperProcess quiet({{"WYVEL_SOCKET", (dir / "absent.sock").string()}, {"WYVEL_LOG", ""}});
        EXPECT_EQ(quiet.wait(10s), 1);
        EXPECT_EQ(quiet.err(), "");
    }
    struct Case {
        const char* name;
        std::function<void(testing::FakeDaemon&, testing::HelperProcess&)> end;
    };
    std::vector<Case> cases = {
        {"end", [](auto& daemon, auto&) { daemon.send(R"({"type":"end"})"); }},
        {"closed", [](auto& daemon, auto&) { daemon.close(); }},
        {"stdin", [](auto&, auto& helper) { helper.close_stdin(); }},
    };
    for (const auto& c : cases) {
        testing::FakeDaemon daemon(dir / "wyveld.sock");
        testing::HelperProcess helper({{"WYVEL_SOCKET", daemon.socket().string()}, {"DISPLAY", ":none"}});
        ASSERT_TRUE(daemon.wait_connected(10s)) << c.name << helper.err();
        c.end(daemon, helper);
        EXPECT_EQ(helper.wait(10s), 0) << c.name << helper.err();
        EXPECT_TRUE(daemon.received().empty()) << c.name;
    }
}

// Writes all of `bytes` to a non-blocking `fd` as its reader takes them.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) < 0) return false;
    }
    return true;
}

class VoiceHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.failure().empty()) GTEST_SKIP() << x.failure();
        if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
        testing::write_tiny_whisper_model(dir / "model.bin");
        daemon.emplace(dir / "wyveld.sock");
        helper.emplace(std::map<std::string, std::string>{{"WYVEL_SOCKET", daemon->socket().string()},
                                                         {"DISPLAY", x.display()},
                                                         {"PULSE_SERVER", sound.address()}});
        ASSERT_TRUE(daemon->wait_connected(10s)) << helper->err();
    }

    std::string next(const std::string& part, std::chrono::milliseconds limit = 20s) {
        auto message = daemon->next_holding(part, limit);
        return message ? *message : "nothing holding " + part + " in " + ::testing::PrintToString(daemon->received()) +
                                        "\n" + helper->err();
    }

    // Brings the window titled `title` to the front once its program has made `ready`.
    static bool focus(const std::string& title, const std::filesystem::path& ready,
                      const std::map<std::string, std::optional<std::string>>& desktop) {
        for (int i = 0; i < 200; ++i) {
            auto id = testing::command_output({"xdotool", "search", "--name", title}, desktop);
            if (id && !id->empty() && std::filesystem::exists(ready) &&
                testing::command_output({"xdotool", "windowactivate", "--sync", id->substr(0, id->find('\n'))}, desktop))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // An xterm in front that writes what it is typed into the file this answers.
    std::filesystem::path focus_terminal() {
        auto typed = dir / "typed.txt";
        terminal.emplace(testing::tool({"xterm", "-title", "dictation-target", "-e", "sh", "-c",
                                        "stty -icanon -echo; exec cat > '" + typed.string() + "'"},
                                       {{"DISPLAY", x.display()}}, dir.path()));
        EXPECT_TRUE(focus("dictation-target", typed, {{"DISPLAY", x.display()}})) << terminal->err();
        return typed;
    }

    // What the terminal was typed, once it holds `text`: xterm answers a paste's selection
    // request in its own time, on a busy machine seconds later.
    std::string typed_into(const std::filesystem::path& typed, const std::string& text) {
        std::string seen;
        for (int i = 0; i < 400 && seen != text; ++i) {
            std::this_thread::sleep_for(50ms);
            seen = wyvel::testing::read_file(typed);
        }
        return seen;
    }

    wyvel::testing::TempFolder dir;
    testing::XServer x;
    testing::SoundServer sound;
    std::optional<testing::FakeDaemon> daemon;
    std::optional<testing::HelperProcess> helper;
    std::optional<e2e::Child> terminal;
};

TEST_F(VoiceHelper, LoadsTheConfiguredModelOnce) {
    daemon->send("not json at all");
    daemon->send(config((dir / "model.bin").string()));
    EXPECT_EQ(next("\"type\""), R"({"type":"loading"})");
    EXPECT_EQ(next("\"type\""), R"({"type":"ready","backend":"cpu","listeningForShortcut":true})");
    daemon->send(config((dir / "model.bin").string()));
    EXPECT_EQ(next("\"type\""), R"({"type":"ready","backend":"cpu","listeningForShortcut":true})");

    daemon->send(config((dir / "absent.bin").string()));
    EXPECT_EQ(next("\"type\""), R"({"type":"loading"})");
    EXPECT_EQ(next("\"type\""),
              R"({"type":"error","message":"The speech model couldn't be loaded (the model file doesn't exist). Download it again in Settings › Models."})");
    daemon->send(R"({"type":"dictate","action":"start"})");
    EXPECT_EQ(next("\"type\""),
              R"({"type":"error","message":"The speech model isn't downloaded yet. Download it in Settings › Models."})");
}

TEST_F(VoiceHelper, RefusesDictationWithoutAModel) {
    daemon->send(config(""));
    EXPECT_EQ(next("\"type\""), R"({"type":"ready","backend":null,"listeningForShortcut":true})");
    daemon->send(R"({"type":"dictate","action":"start"})");
    EXPECT_EQ(next("\"type\""),
              R"({"type":"error","message":"The speech model isn't downloaded yet. Download it in Settings › Models."})");
}

TEST_F(VoiceHelper, DictatesFromTheMicrophone) {
    daemon->send(config((dir / "model.bin").string()));
    ASSERT_THAT(next("ready"), HasSubstr("\"backend\":\"cpu\""));
    ASSERT_TRUE(testing::write_speech(dir / "speech.wav", "hello from the microphone"));
    daemon->send(R"({"type":"dictate","action":"start"})");
    EXPECT_EQ(next("listening"), R"({"type":"listening","microphone":"mic","insteadOf":null})");
    ASSERT_TRUE(sound.play(dir / "speech.wav", "micsink"));
    EXPECT_THAT(next("level"), HasSubstr(R"({"type":"level","level":)"));
    daemon->send(R"({"type":"dictate","action":"stop"})");
    EXPECT_EQ(next("transcribing"), R"({"type":"transcribing"})");
    auto outcome = next("\"type\"", 60s);
    EXPECT_THAT(outcome, ::testing::AnyOf(HasSubstr(R"("type":"done")"), HasSubstr(R"("reason":"empty")")));
}

TEST_F(VoiceHelper, DoubleTapDictatesIntoTheFocusedTerminal) {
    daemon->send(config((dir / "model.bin").string()));
    ASSERT_THAT(next("ready"), HasSubstr(R"("listeningForShortcut":true)"));
    auto typed = focus_terminal();
    std::map<std::string, std::optional<std::string>> on_display{{"DISPLAY", x.display()}};
    ASSERT_TRUE(testing::write_speech(dir / "speech.wav", "please type this for me"));

    // Another program's double tap is no tap of the user's: had it counted, the user's first tap
    // (past the gesture's windows, as a person's would be) would stop the recording at once.
    ASSERT_TRUE(testing::command_output({"xdotool", "key", "F9", "sleep", "0.1", "key", "F9"}, on_display));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(testing::type_as_user(x.display(), {"F9", "F9"}));
    EXPECT_EQ(next("listening"), R"({"type":"listening","microphone":"mic","insteadOf":null})");
    ASSERT_TRUE(sound.play(dir / "speech.wav", "micsink"));
    ASSERT_TRUE(testing::type_as_user(x.display(), {"F9"}));
    EXPECT_EQ(next("transcribing"), R"({"type":"transcribing"})");
    auto done = next("\"type\":\"done\"", 60s);
    auto message = nlohmann::json::parse(done, nullptr, false);
    ASSERT_TRUE(message.is_object()) << done;
    EXPECT_EQ(message["outcome"], nlohmann::json::parse(R"({"kind":"pasted"})"));
    EXPECT_EQ(message["app"], "Xterm");
    std::string text = message["text"];
    ASSERT_FALSE(text.empty());

    // The shortcut's key was the helper's alone: nothing of it reached the terminal.
    EXPECT_EQ(typed_into(typed, text), text);
    EXPECT_EQ(testing::command_output({"xclip", "-o", "-selection", "clipboard"}, on_display), text);
}

TEST_F(VoiceHelper, ControlSuperRecordsWhileHeldAndTheSpaceBarLatchesIt) {
    daemon->send(R"({"type":"config","dictation":true,"shortcut":{"key":"ctrlWin","mode":"doubleTap"},"microphone":null,"languages":[],"sounds":false,"model":{"id":"tiny","name":"Tiny","path":")" +
                 (dir / "model.bin").string() + R"("}})");
    ASSERT_THAT(next("ready"), HasSubstr(R"("listeningForShortcut":true)"));
    auto typed = focus_terminal();
    ASSERT_TRUE(testing::write_speech(dir / "speech.wav", "please type this for me"));

    ASSERT_TRUE(testing::type_as_user(x.display(), {"+Control_L", "+Super_L"}, 0ms));
    EXPECT_EQ(next("listening"), R"({"type":"listening","microphone":"mic","insteadOf":null})");
    // Space latches the recording: letting go of the chord no longer ends it.
    ASSERT_TRUE(testing::type_as_user(x.display(), {"space", "-Super_L", "-Control_L"}));
    ASSERT_TRUE(sound.play(dir / "speech.wav", "micsink"));
    for (const auto& message : daemon->received()) EXPECT_THAT(message, Not(HasSubstr("transcribing")));
    ASSERT_TRUE(testing::type_as_user(x.display(), {"+Control_L", "+Super_L", "space", "-Super_L", "-Control_L"}));
    EXPECT_EQ(next("transcribing"), R"({"type":"transcribing"})");
    auto done = nlohmann::json::parse(next("\"type\":\"done\"", 60s), nullptr, false);
    ASSERT_TRUE(done.is_object()) << helper->err();
    EXPECT_EQ(done["outcome"], nlohmann::json::parse(R"({"kind":"pasted"})"));
    std::string text = done["text"];
    ASSERT_FALSE(text.empty());
    // The space bar pressed under the chord went to the helper alone.
    EXPECT_EQ(typed_into(typed, text), text);
}

TEST_F(VoiceHelper, DictationForAPasswordFieldIsOnlyCopiedAndKeptFromClipboardHistories) {
    // The accessibility bus tells a password field; it comes with a session bus of the test's own.
    auto bus = "unix:path=" + (dir / "bus").string();
    e2e::Child session(testing::tool({"dbus-daemon", "--session", "--nofork", "--address=" + bus}));
    std::map<std::string, std::optional<std::string>> desktop{{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = testing::command_output({"dbus-send", "--session", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.Peer.Ping"},
                                     desktop).has_value();
        if (!up) std::this_thread::sleep_for(50ms);
    }
    if (!up) GTEST_SKIP() << "dbus-daemon didn't start: " << session.err();
    auto typed = dir / "entered.txt";
    wyvel::testing::write_file(dir / "password.py",
                               "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
                               "w = Gtk.Window(title='password-target')\ne = Gtk.Entry()\ne.set_visibility(False)\n"
                               "e.connect('changed', lambda e: open('" + typed.string() + "', 'w').write(e.get_text()))\n"
                               "w.add(e)\nw.show_all()\ne.grab_focus()\nopen('" + typed.string() + "', 'w')\nGtk.main()\n");
    // Debian's own Python, which has the GTK bindings.
    e2e::Child password(testing::tool({"/usr/bin/python3", (dir / "password.py").string()}, desktop));
    if (!focus("password-target", typed, desktop)) GTEST_SKIP() << "no GTK window: " << password.err();

    helper.reset();
    daemon.emplace(dir / "password.sock");
    helper.emplace(std::map<std::string, std::string>{{"WYVEL_SOCKET", daemon->socket().string()},
                                                     {"DISPLAY", x.display()},
                                                     {"PULSE_SERVER", sound.address()},
                                                     {"DBUS_SESSION_BUS_ADDRESS", bus}});
    ASSERT_TRUE(daemon->wait_connected(10s)) << helper->err();
    daemon->send(config((dir / "model.bin").string()));
    ASSERT_THAT(next("ready"), HasSubstr("\"backend\":\"cpu\""));
    ASSERT_TRUE(testing::write_speech(dir / "speech.wav", "my secret words"));
    daemon->send(R"({"type":"dictate","action":"start"})");
    ASSERT_THAT(next("listening"), HasSubstr("listening"));
    ASSERT_TRUE(sound.play(dir / "speech.wav", "micsink"));
    daemon->send(R"({"type":"dictate","action":"stop"})");
    auto done = nlohmann::json::parse(next("\"type\":\"done\"", 60s), nullptr, false);
    ASSERT_TRUE(done.is_object()) << helper->err();
    EXPECT_EQ(done["outcome"], nlohmann::json::parse(R"({"kind":"copied","reason":"it's a password field"})"));
    EXPECT_EQ(done["app"], "Python3");
    std::string text = done["text"];
    EXPECT_EQ(testing::command_output({"xclip", "-o", "-selection", "clipboard"}, desktop), text);
    EXPECT_THAT(testing::command_output({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, desktop).value_or(""),
                HasSubstr("x-kde-passwordManagerHint"));
    EXPECT_EQ(wyvel::testing::read_file(typed), "") << "no keys went to the password field";
}

TEST_F(VoiceHelper, TakesNotesOfBothSides) {
    daemon->send(R"({"type":"notes","action":{"kind":"start","meeting":"m0"}})");
    EXPECT_EQ(next("\"type\""),
              R"({"type":"notesFailed","meeting":"m0","message":"The speech model isn't downloaded yet. Download it in Settings › Models."})");
    daemon->send(config((dir / "model.bin").string()));
    ASSERT_THAT(next("ready"), HasSubstr("\"backend\":\"cpu\""));
    ASSERT_TRUE(testing::write_speech(dir / "mine.wav", "this is what I said in the meeting"));
    ASSERT_TRUE(testing::write_speech(dir / "theirs.wav", "and this is what they answered"));

    daemon->send(R"({"type":"notes","action":{"kind":"start","meeting":"m1"}})");
    EXPECT_EQ(next("notes"), R"({"type":"notesStarted","meeting":"m1","farSide":true})");
    daemon->send(R"({"type":"notes","action":{"kind":"start","meeting":"m2"}})");
    EXPECT_EQ(next("notes"),
              R"({"type":"notesFailed","meeting":"m2","message":"Quenlo is still finishing the last notes. Try again in a moment."})");
    ASSERT_TRUE(sound.play(dir / "mine.wav", "micsink"));
    ASSERT_TRUE(sound.play(dir / "theirs.wav", "spk"));
    daemon->send(R"({"type":"notes","action":{"kind":"stop"}})");

    std::map<std::string, nlohmann::json> segments;
    for (int i = 0; i < 2; ++i) {
        auto segment = nlohmann::json::parse(next("segment", 60s), nullptr, false);
        ASSERT_TRUE(segment.is_object());
        EXPECT_EQ(segment["meeting"], "m1");
        EXPECT_FALSE(segment["text"].get<std::string>().empty());
        EXPECT_LT(segment["startMs"].get<std::uint64_t>(), segment["endMs"].get<std::uint64_t>());
        segments[segment["speaker"]] = segment;
    }
    EXPECT_TRUE(segments.contains("you"));
    EXPECT_TRUE(segments.contains("them"));
    // Both sides share one timeline: their speech was played one after the other.
    EXPECT_LT(segments["you"]["startMs"].get<std::uint64_t>(), segments["them"]["startMs"].get<std::uint64_t>());
    EXPECT_EQ(next("notesDone", 60s), R"({"type":"notesDone","meeting":"m1"})");
}

TEST_F(VoiceHelper, ReportsCallsOfEnabledMeetingApps) {
    // A recording program named like the call app: the helper knows programs by their file.
    std::filesystem::copy_file(testing::tool({"parec"}).argv[0], dir / "zoom");
    daemon->send(config("", R"(,"meetings":["zoom"])"));
    ASSERT_THAT(next("ready"), HasSubstr("ready"));
    {
        e2e::Child zoom({{(dir / "zoom").string(), "--record", "--device=mic"}, {{"PULSE_SERVER", sound.address()}}, dir.path()});
        EXPECT_EQ(next("call", 20s), R"({"type":"call","app":"zoom","name":"Zoom call","process":"zoom","active":true})");
        auto users = e2e::run_child({{WYVEL_VOICE_BINARY, "mic-users"}, {{"PULSE_SERVER", sound.address()}}, {}}, 20s);
        EXPECT_EQ(users.out, "[\"zoom\"]\n");
    }
    EXPECT_EQ(next("call", 30s), R"({"type":"call","app":"zoom","name":"Zoom call","process":"zoom","active":false})");
}

TEST_F(VoiceHelper, HearsItsTestChimeThroughTheSpeakers) {
    daemon->send(R"({"type":"testSystemAudio"})");
    EXPECT_EQ(next("systemAudio", 30s), R"({"type":"systemAudio","heard":true})");
}

TEST_F(VoiceHelper, TakesTheFarSideFromTheCallAppItself) {
    daemon->send(config((dir / "model.bin").string()));
    ASSERT_THAT(next("ready"), HasSubstr("\"backend\":\"cpu\""));
    ASSERT_TRUE(testing::write_speech(dir / "theirs.wav", "and this is what they answered"));
    ASSERT_TRUE(testing::command_output({"sox", (dir / "theirs.wav").string(), "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                                         "-r", "16000", (dir / "call.raw").string()}));
    // The call app plays what the test feeds it: its stream is there before the notes open, and it
    // speaks only once they have, however long opening them takes.
    const auto fifo = dir / "call.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Read and write, so neither this open nor the app's waits for the other end.
    int feed = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::filesystem::copy_file(testing::tool({"pacat"}).argv[0], dir / "zoom");
    e2e::Child zoom({{(dir / "zoom").string(), "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                      "--latency-msec=20", "--device=spk", fifo.string()},
                     {{"PULSE_SERVER", sound.address()}},
                     dir.path()});
    bool playing = false;
    for (int i = 0; i < 400 && !playing; ++i) {
        auto inputs = testing::command_output({"pactl", "list", "short", "sink-inputs"}, {{"PULSE_SERVER", sound.address()}});
        playing = inputs && !inputs->empty();
        if (!playing) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(playing) << "the call app's stream never came: " << zoom.err();
    daemon->send(R"({"type":"notes","action":{"kind":"start","meeting":"m1","only":["zoom"]}})");
    EXPECT_EQ(next("notes"), R"({"type":"notesStarted","meeting":"m1","farSide":true})");
    EXPECT_TRUE(write_all(feed, wyvel::testing::read_file(dir / "call.raw"), 20s));
    ::close(feed); // the app's end of the far side's speech
    EXPECT_EQ(zoom.wait(20s), 0) << zoom.err();
    daemon->send(R"({"type":"notes","action":{"kind":"stop"}})");
    auto segment = nlohmann::json::parse(next("segment", 60s), nullptr, false);
    ASSERT_TRUE(segment.is_object()) << helper->err();
    EXPECT_EQ(segment["speaker"], "them");
    EXPECT_EQ(next("notesDone", 60s), R"({"type":"notesDone","meeting":"m1"})");
    EXPECT_THAT(helper->err(), ::testing::Not(HasSubstr("recording the speakers instead")));
}

} // namespace
} // namespace wyvel::voice
