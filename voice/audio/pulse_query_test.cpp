// Which microphone is recorded: the settings' choice, a built-in one over a headset, the default.
#include "voice/audio/audio_capture.hpp"
#include "voice/audio/pulse_query.hpp"

#include "voice/testing/desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::voice {
namespace {

TEST(Microphones, ChoosesTheSettingThenABuiltInOverAHeadset) {
    // The sound server's names are ids; what a device is shows in its description.
    const MicrophoneList linux_devices{
        std::nullopt,
        {"bluez_input.AC_80_0A_12_34_56.0", "alsa_input.pci-0000_00_1f.3.analog-stereo", "alsa_input.usb-Blue_Yeti-00.mono"},
        {"AirPods Pro", "Built-in Audio Analog Stereo", "Yeti Stereo Microphone"},
        {}};
    const MicrophoneList named_devices{std::nullopt, {"AirPods Pro", "Microphone Array (Realtek)", "USB Mic"}, {}, {}};
    const MicrophoneList only_headset{std::nullopt, {"Headset Microphone"}, {}, {}};
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::string default_name;
        const MicrophoneList* list;
        MicrophoneChoice expected;
    };
    const std::vector<Case> cases = {
        {"configured wins", "USB Mic", "AirPods Pro", &named_devices, {"USB Mic", std::nullopt}},
        {"built-in over headset", std::nullopt, "AirPods Pro", &named_devices, {"Microphone Array (Realtek)", "AirPods Pro"}},
        {"configured but gone", "Old Mic", "AirPods Pro", &named_devices, {"Microphone Array (Realtek)", "AirPods Pro"}},
        {"headset alone stays", std::nullopt, "Headset Microphone", &only_headset, {"Headset Microphone", std::nullopt}},
        {"by description", std::nullopt, "bluez_input.AC_80_0A_12_34_56.0", &linux_devices,
         {"alsa_input.pci-0000_00_1f.3.analog-stereo", "bluez_input.AC_80_0A_12_34_56.0"}},
        {"no headset", std::nullopt, "alsa_input.usb-Blue_Yeti-00.mono", &linux_devices,
         {"alsa_input.usb-Blue_Yeti-00.mono", std::nullopt}},
    };
    for (const auto& c : cases) {
        auto chosen = choose_microphone(c.configured, c.default_name, *c.list);
        EXPECT_EQ(chosen.name, c.expected.name) << c.name;
        EXPECT_EQ(chosen.passed_over, c.expected.passed_over) << c.name;
    }
}

TEST(Microphones, KnowsAHeadsetByWhatTheServerSaysOfIt) {
    testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    const std::map<std::string, std::optional<std::string>> server{{"PULSE_SERVER", sound.address()}};
    // A Bluetooth headset goes by its own name; a laptop's microphone by its form factor alone.
    for (const std::string args :
         {"master=micsink.monitor source_name=bluez_input.00_1B_66.0 source_properties=\"device.description='Jabra Evolve 65' "
          "device.bus=bluetooth device.form_factor=headset\"",
          "master=micsink.monitor source_name=alsa_input.pci-0000_00_1f.3.capture source_properties=\"device.description='Tiger "
          "Lake Capture' device.form_factor=internal\""}) {
        // The server splits the module's arguments itself; pactl passes them on whole.
        ASSERT_TRUE(testing::command_output({"pactl", "load-module", "module-remap-source", args}, server)) << args;
    }
    ASSERT_TRUE(testing::command_output({"pactl", "set-default-source", "bluez_input.00_1B_66.0"}, server));
    ::setenv("PULSE_SERVER", sound.address().c_str(), 1);
    auto list = list_microphones();
    ::unsetenv("PULSE_SERVER");
    ASSERT_EQ(list.default_name, "bluez_input.00_1B_66.0");
    auto chosen = choose_microphone(std::nullopt, *list.default_name, list);
    EXPECT_EQ(chosen.name, "alsa_input.pci-0000_00_1f.3.capture");
    EXPECT_EQ(chosen.passed_over, "bluez_input.00_1B_66.0");
}

TEST(Microphones, AMicrophoneGoneSinceItWasChosenGivesTheDefault) {
    testing::SoundServer sound;
    if (!sound.failure().empty()) GTEST_SKIP() << sound.failure();
    ::setenv("PULSE_SERVER", sound.address().c_str(), 1);
    auto list = list_microphones();
    EXPECT_EQ(list.default_name, "mic");
    EXPECT_EQ(list.descriptions.size(), list.all.size());
    auto capture = open_microphone("unplugged-usb-mic");
    EXPECT_TRUE(capture.has_value()) << capture.error();
    if (capture) capture->reset();
    ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    auto none = open_microphone("mic");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "There's no microphone. Connect one, or choose another in Settings › Dictation.");
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace wyvel::voice
