// Sound and cameras in a call between two helper processes: each side on a sound server of its own
// (a null speaker, a null "mic sink" remapped as the microphone), so what the host's microphone
// hears must cross the call to be heard at the guest's speaker.

#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"
#include "voice/testing/desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::ChildOptions;
using e2e::eventually;
using voice::testing::SoundServer;
using wyvel::testing::TempFolder;

using Env = std::map<std::string, std::optional<std::string>>;

const std::string helper = WYVEL_PAIR_PATH;
const std::string helper_with_camera = WYVEL_PAIR_FAKE_CAMERA_PATH;
const std::string no_sound_server = "unix:/nonexistent/native";

struct Side {
    std::string program = helper;
    std::optional<std::string> sound;  // PULSE_SERVER
    std::optional<std::string> display;
    std::string start_extra;           // more members of its `start`
};

Side on_sound_server(const SoundServer& server) {
    Side side;
    side.sound = server.address();
    return side;
}

// A host (with its test picture) and a guest, each linked to the same fake daemon.
struct CallOfTwo {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    std::unique_ptr<Child> host, guest;

    CallOfTwo(const Side& host_side, const Side& guest_side) {
        const auto host_socket = daemon.add_side(
            "host", temp.path(),
            R"({"t":"start","role":"host","you":0,"peers":[[1,"Bo"]],"iceServers":[],"hostSharing":true,"shareSeq":1)" +
                host_side.start_extra + "}");
        const auto guest_socket = daemon.add_side(
            "guest", temp.path(),
            R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true)" + guest_side.start_extra + "}");
        daemon.relay("host", "guest");
        auto env = [](const std::filesystem::path& socket, const Side& side) {
            Env out{{"WYVEL_LOG", "wyvel_pair=info,warn"}, {"WYVEL_SOCKET", socket.string()}, {"DISPLAY", side.display}};
            out["PULSE_SERVER"] = side.sound ? side.sound : no_sound_server;
            return out;
        };
        auto host_env = env(host_socket, host_side);
        host_env["WYVEL_PAIR_TEST_PATTERN"] = "";
        host = std::make_unique<Child>(ChildOptions{{host_side.program}, host_env, {}});
        guest = std::make_unique<Child>(ChildOptions{{guest_side.program}, env(guest_socket, guest_side), {}});
    }

    bool reported(const std::string& side, const nlohmann::json& wanted, std::chrono::milliseconds limit = 30s) const {
        return daemon.wait_for_report(side, [&](const std::string& text) { return nlohmann::json::parse(text, nullptr, false) == wanted; },
                                      limit);
    }

    bool linked() const {
        return reported("host", {{"t", "link"}, {"peer", 1}, {"link", "direct"}}, 60s) &&
               reported("guest", {{"t", "link"}, {"peer", 0}, {"link", "direct"}}, 60s);
    }

    void end() {
        daemon.send("host", R"({"t":"end"})");
        daemon.send("guest", R"({"t":"end"})");
        EXPECT_EQ(host->wait(20s), 0) << host->err();
        EXPECT_EQ(guest->wait(20s), 0) << guest->err();
    }
};

// The loudness of what a sink played over `seconds`, as RMS of full scale.
double sink_loudness(const SoundServer& server, const std::string& sink, int seconds) {
    auto recorded = e2e::run_child(voice::testing::tool({"timeout", std::to_string(seconds), "parec", "--device=" + sink + ".monitor", "--raw",
                                                         "--format=s16le", "--rate=48000", "--channels=1"},
                                                        {{"PULSE_SERVER", server.address()}}),
                                   std::chrono::seconds(seconds + 10));
    const auto& bytes = recorded.out;
    double sum = 0;
    const std::size_t samples = bytes.size() / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, bytes.data() + i * 2, 2);
        sum += static_cast<double>(sample) * sample;
    }
    return samples ? std::sqrt(sum / static_cast<double>(samples)) / 32768.0 : 0.0;
}

// The first description of `kind` a side's helper sent its daemon.
std::optional<std::string> sent_description(const fakes::FakePairDaemon& daemon, const std::string& side, const std::string& kind) {
    for (const auto& text : daemon.reports(side)) {
        auto report = nlohmann::json::parse(text, nullptr, false);
        if (report.value("t", "") == "signal" && report["signal"].value("t", "") == kind)
            return report["signal"].value("sdp", "");
    }
    return std::nullopt;
}

// The media kind of each section of a description, in order.
std::vector<std::string> section_kinds(const std::string& sdp) {
    std::vector<std::string> out;
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with("m=")) out.push_back(line.substr(2, line.find(' ') - 2));
    return out;
}

TEST(CallSound, EachMicrophoneIsHeardAtThePartnersSpeakerAndShowsWhoSpeaks) {
    SoundServer host_sound, guest_sound;
    if (!host_sound.failure().empty() || !guest_sound.failure().empty())
        GTEST_SKIP() << host_sound.failure() << guest_sound.failure();
    CallOfTwo call(on_sound_server(host_sound), on_sound_server(guest_sound));
    ASSERT_TRUE(call.linked()) << call.host->err() << call.guest->err();
    // Both sides' descriptions carry the microphone first, then the screen and the camera.
    const std::vector<std::string> kinds{"audio", "video", "video", "application"};
    for (const std::string side : {"host", "guest"})
        for (const std::string kind : {"offer", "answer"}) {
            const auto sdp = sent_description(call.daemon, side, kind);
            EXPECT_TRUE(!sdp || section_kinds(*sdp) == kinds) << kind << "\n" << sdp.value_or("");
        }
    // The devices report names the remapped microphone as the default.
    EXPECT_TRUE(call.daemon.wait_for_report(
        "host",
        [](const std::string& text) {
            auto report = nlohmann::json::parse(text, nullptr, false);
            return report.value("t", "") == "devices" && report["devices"]["defaultMicrophone"] == "Remapped Monitor of Null Output" &&
                   report["devices"]["microphones"] == nlohmann::json::parse(R"([{"id":"mic","name":"Remapped Monitor of Null Output"}])");
        },
        20s))
        << call.host->err();
    // Quiet before anyone speaks.
    EXPECT_LT(sink_loudness(guest_sound, "spk", 1), 0.005);

    const auto tone = call.temp / "tone.wav";
    ASSERT_TRUE(voice::testing::command_output({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "12", "sine", "440", "vol", "0.5"}));
    Child playing(voice::testing::tool({"paplay", "--device=micsink", tone.string()}, {{"PULSE_SERVER", host_sound.address()}}));
    EXPECT_TRUE(call.reported("guest", {{"t", "speaking"}, {"peers", {0}}})) << call.guest->err();
    EXPECT_TRUE(call.reported("host", {{"t", "speaking"}, {"peers", {0}}})) << call.host->err();
    EXPECT_GT(sink_loudness(guest_sound, "spk", 2), 0.05) << call.guest->err();

    // Muted, the host's own speech stops counting and is reported as talking while muted.
    call.daemon.send("host", R"({"t":"mute","muted":true})");
    EXPECT_TRUE(call.reported("host", {{"t", "talkingMuted"}, {"on", true}}, 10s)) << call.host->err();
    EXPECT_TRUE(call.reported("guest", {{"t", "speaking"}, {"peers", nlohmann::json::array()}}, 10s)) << call.guest->err();
    EXPECT_LT(sink_loudness(guest_sound, "spk", 1), 0.01);

    // The answering side's microphone goes the other way.
    Child guest_playing(voice::testing::tool({"paplay", "--device=micsink", tone.string()}, {{"PULSE_SERVER", guest_sound.address()}}));
    EXPECT_TRUE(call.reported("host", {{"t", "speaking"}, {"peers", {1}}}, 10s)) << call.host->err();
    EXPECT_GT(sink_loudness(host_sound, "spk", 2), 0.05) << call.host->err();
    call.end();
}

// The app's device menus: the server's microphones (never a speaker's monitor) and its default.
TEST(CallSound, TheDevicesSubcommandListsTheMicrophones) {
    SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    auto listed = e2e::run_child({{helper, "devices"}, {{"PULSE_SERVER", sound.address()}}, {}}, 20s);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out,
              R"({"microphones":[{"id":"mic","name":"Remapped Monitor of Null Output"}],"cameras":[],"defaultMicrophone":"Remapped Monitor of Null Output"})"
              "\n");
    auto without = e2e::run_child({{helper, "devices"}, {{"PULSE_SERVER", no_sound_server}}, {}}, 20s);
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(without.out, "{\"microphones\":[],\"cameras\":[]}\n");
}

TEST(CallSound, WithoutASoundServerTheUserIsToldAndTheCallGoesOn) {
    CallOfTwo call({}, {});
    EXPECT_TRUE(call.reported("host", {{"t", "notice"},
                                       {"text", "Rova couldn't open your microphone and speakers. Check the sound settings, then join again."}}))
        << call.host->err();
    EXPECT_TRUE(call.linked()) << call.host->err() << call.guest->err();
    call.end();
}

// The video sections of one description: each section's payloads in order, with their rtpmap
// names ("VP9/90000") and the payload each retransmission payload repairs.
struct VideoSection {
    std::vector<std::string> payloads;
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> repairs;
};

std::vector<VideoSection> video_sections(const std::string& sdp) {
    std::vector<VideoSection> out;
    std::istringstream lines(sdp);
    std::string line;
    bool in_video = false;
    while (std::getline(lines, line)) {
        if (line.ends_with('\r')) line.pop_back();
        if (line.starts_with("m=")) {
            in_video = line.starts_with("m=video ");
            if (!in_video) continue;
            out.emplace_back();
            std::istringstream words(line);
            std::string word;
            for (int skip = 0; skip < 3 && words >> word; ++skip) {}
            while (words >> word) out.back().payloads.push_back(word);
        } else if (in_video && line.starts_with("a=rtpmap:")) {
            const auto space = line.find(' ');
            out.back().names[line.substr(9, space - 9)] = line.substr(space + 1);
        } else if (in_video && line.starts_with("a=fmtp:") && line.find(" apt=") != std::string::npos) {
            const auto space = line.find(' ');
            out.back().repairs[line.substr(7, space - 7)] = line.substr(line.find("apt=") + 4);
        }
    }
    return out;
}

// Both video sections, the screen's and the camera's, offer VP9 first with its retransmission
// beside it and no other codec, and the answer keeps both.
TEST(CallVideo, AnOfferSendsVP9WithRetransmissionOnly) {
    CallOfTwo call({}, {});
    ASSERT_TRUE(call.linked()) << call.host->err() << call.guest->err();
    std::optional<std::string> offer, answer;
    for (const std::string side : {"host", "guest"})
        if (auto sdp = sent_description(call.daemon, side, "offer")) {
            offer = sdp;
            answer = sent_description(call.daemon, side == "host" ? "guest" : "host", "answer");
        }
    ASSERT_TRUE(offer && answer);
    for (const auto* sdp : {&*offer, &*answer}) {
        SCOPED_TRACE(*sdp);
        const auto sections = video_sections(*sdp);
        ASSERT_EQ(sections.size(), 2u);
        for (const auto& section : sections) {
            ASSERT_EQ(section.payloads.size(), 2u);
            const auto& vp9 = section.payloads[0];
            EXPECT_EQ(section.names.at(vp9), "VP9/90000");
            EXPECT_EQ(section.names.at(section.payloads[1]), "rtx/90000");
            EXPECT_EQ(section.repairs.at(section.payloads[1]), vp9);
        }
    }
    call.end();
}

// This machine has no camera: turning it on tells the user, then reports it off.
TEST(CallCamera, WithoutACameraTheUserIsToldAndTheCameraIsOff) {
    TempFolder temp;
    fakes::FakePairDaemon daemon;
    const auto socket = daemon.add_side("host", temp.path(), R"({"t":"start","role":"host","you":0,"peers":[],"iceServers":[]})");
    Child host({{helper}, {{"WYVEL_SOCKET", socket.string()}, {"DISPLAY", std::nullopt}, {"PULSE_SERVER", no_sound_server}}, {}});
    ASSERT_TRUE(eventually([&] { return daemon.linked("host"); }, 10s));
    daemon.send("host", R"({"t":"camera","on":true})");
    const std::string notice =
        R"({"t":"notice","text":"Rova couldn't open your camera. Check it's connected and no other app is using it, then turn it on again."})";
    ASSERT_TRUE(daemon.wait_for_report("host", [](const std::string& text) { return text == R"({"t":"cameraOff"})"; }, 20s)) << host.err();
    auto reports = daemon.reports("host");
    auto off = std::ranges::find(reports, R"({"t":"cameraOff"})");
    ASSERT_NE(off, reports.begin());
    EXPECT_EQ(*std::prev(off), notice);
    EXPECT_NE(host.err().find("WARN wyvel_pair::camera: camera open"), std::string::npos) << host.err();
    daemon.send("host", R"({"t":"end"})");
    EXPECT_EQ(host.wait(10s), 0);
}

// Pixels of the camera's orange in a window's screenshot.
int orange_pixels(const std::string& display, const std::string& window, const std::filesystem::path& file) {
    auto shot = e2e::run_child({{"/usr/bin/import", "-display", display, "-window", window, file.string()}, {}, {}}, 20s);
    if (shot.status != 0) return 0;
    auto rgb = e2e::run_child({{"/usr/bin/convert", file.string(), "-depth", "8", "rgb:-"}, {}, {}}, 20s);
    int count = 0;
    for (std::size_t i = 0; i + 2 < rgb.out.size(); i += 3) {
        const auto r = static_cast<unsigned char>(rgb.out[i]), g = static_cast<unsigned char>(rgb.out[i + 1]),
                   b = static_cast<unsigned char>(rgb.out[i + 2]);
        if (r > 200 && g > 80 && g < 170 && b < 80) ++count;
    }
    return count;
}

// Either side's camera, the offering host's or the answering guest's, shows at the other side.
TEST(CallCamera, ACameraReachesThePartnersCamerasWindowAtTheAskedSize) {
    for (const std::string sender : {"host", "guest"}) {
        SCOPED_TRACE(sender + "'s camera");
        const bool from_host = sender == "host";
        e2e::VirtualDisplay display;
        if (!display.ready()) GTEST_SKIP() << display.problem();
        Side sending, showing;
        sending.program = helper_with_camera;
        showing.display = display.name();
        CallOfTwo call(from_host ? sending : showing, from_host ? showing : sending);
        ASSERT_TRUE(call.linked()) << call.host->err() << call.guest->err();
        auto& sender_log = from_host ? *call.host : *call.guest;
        auto& receiver_log = from_host ? *call.guest : *call.host;
        call.daemon.send(sender, R"({"t":"camera","on":true})");

        const auto window = display.find_window("^Cameras$", 60s);
        ASSERT_FALSE(window.empty()) << sender_log.err() << receiver_log.err();
        int orange = 0;
        eventually(
            [&] {
                // The shared screen's viewer may open later, over the cameras window, and the shot
                // takes what is on the screen there.
                e2e::run_child({{"/usr/bin/xdotool", "windowactivate", "--sync", window}, {{"DISPLAY", display.name()}}, {}}, 10s);
                orange = orange_pixels(display.name(), window, call.temp / "cameras.png");
                return orange > 2000;
            },
            // The first frames can take a while to be drawn when the machine is busy.
            60s);
        // The tile is 160 x 120 at first; most of it is the camera's orange.
        EXPECT_GT(orange, 2000) << "receiver:\n" << receiver_log.err() << "sender:\n" << sender_log.err();
        EXPECT_NE(sender_log.err().find("INFO wyvel_pair::camera: camera on format=\"1280x720 YUYV 30 fps\""), std::string::npos)
            << sender_log.err();
        // A 160-pixel tile asks for the smallest size.
        const std::string asked = "INFO wyvel_pair::call: camera asked for peer=" + std::string(from_host ? "1" : "0") + " width=320";
        EXPECT_TRUE(eventually([&] { return sender_log.err().find(asked) != std::string::npos; }, 20s)) << sender_log.err();
        call.end();
    }
}

} // namespace
} // namespace wyvel::pair_helper
