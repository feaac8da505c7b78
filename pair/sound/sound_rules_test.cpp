// The microphone list the app's menu shows and who the call reports as speaking.

#include "pair/sound/microphones.hpp"
#include "pair/sound/speaking.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair_helper {
namespace {

RecordingDevices devices(std::vector<RecordingDevice> entries, std::optional<RecordingDevice> system_default = std::nullopt) {
    return {std::move(entries), std::move(system_default)};
}

TEST(MicrophoneList, TheDefaultMarkerNamesTheDefaultAndIsNoMicrophone) {
    const auto list = list_microphones(devices({{"default (Headset Mic)", "default"}, {"Headset Mic", "A"}, {"USB Mic", "B"}}));
    const auto report = build_devices_report(list, {{"/dev/video0", "Cam"}});
    EXPECT_EQ(report.microphones, (std::vector<Device>{{"A", "Headset Mic"}, {"B", "USB Mic"}}));
    EXPECT_EQ(report.default_microphone, "Headset Mic");
    EXPECT_EQ(list.default_index, 0);
    EXPECT_EQ(report.cameras, (std::vector<Device>{{"/dev/video0", "Cam"}}));
    EXPECT_FALSE(report.default_camera);
    EXPECT_EQ(write_devices(report),
              R"({"microphones":[{"id":"A","name":"Headset Mic"},{"id":"B","name":"USB Mic"}],"cameras":[{"id":"/dev/video0","name":"Cam"}],"defaultMicrophone":"Headset Mic"})");
}

TEST(MicrophoneList, TheDefaultNameComesFromTheMarkerOrTheSystemsDefault) {
    struct Case {
        const char* what;
        RecordingDevices input;
        std::optional<std::string> default_name;
        std::uint16_t default_index;
    };
    const Case cases[] = {
        {"an empty name in the parentheses", devices({{"default ()", "default"}, {"Mic", "A"}}, RecordingDevice{"Mic", "A"}), "", 0},
        {"a capital D asks the system", devices({{"Default (Mic)", "default"}, {"Mic", "A"}}, RecordingDevice{"Mic", "A"}), "Mic", 1},
        {"no parenthesis asks the system", devices({{"default", "default"}, {"Mic", "A"}, {"Other", "B"}}, RecordingDevice{"", "B"}),
         "Other", 2},
        {"a system default matching nothing", devices({{"Mic", "A"}}, RecordingDevice{"Gone", "Z"}), std::nullopt, 0},
        {"no devices at all", devices({}, RecordingDevice{"Mic", "A"}), std::nullopt, 0},
        {"a later marker wins", devices({{"default (One)", "default"}, {"Mic", "A"}, {"default (Two)", "default"}}), "Two", 2},
    };
    for (const auto& c : cases) {
        const auto list = list_microphones(c.input);
        EXPECT_EQ(list.default_name, c.default_name) << c.what;
        EXPECT_EQ(list.default_index, c.default_index) << c.what;
    }
}

TEST(MicrophoneList, AnEntryWithoutAnIdIsListedUnderItsName) {
    const auto report = build_devices_report(list_microphones(devices({{"Line In", ""}})), {});
    EXPECT_EQ(report.microphones, (std::vector<Device>{{"Line In", "Line In"}}));
    EXPECT_FALSE(report.default_microphone);
}

TEST(MicrophoneList, AChoiceIsFoundByBothTextsThenByNameThenById) {
    const std::vector<Device> list{{"B", "N"}, {"A", "M"}, {"A", "N"}};
    EXPECT_EQ(find_device(list, Device{"A", "N"}), &list[2]);
    EXPECT_EQ(find_device({{"B", "N"}, {"A", "M"}}, Device{"A", "N"})->id, "B");
    EXPECT_EQ(find_device(list, Device{"A", "X"}), &list[1]);
    EXPECT_EQ(find_device(list, Device{"Z", "X"}), nullptr);
    EXPECT_EQ(find_device(list, std::nullopt), nullptr);
    const auto mics = list_microphones(devices({{"default (Mic)", "default"}, {"Mic", "A"}, {"USB", "B"}}));
    EXPECT_EQ(microphone_index(mics, Device{"B", "USB"}), 2);
    EXPECT_EQ(microphone_index(mics, Device{"gone", "gone"}), 0);
}

using Levels = std::vector<std::pair<PeerId, double>>;

TEST(SpeakingDetector, TwoLoudSamplesStartSpeechAndFourQuietOnesEndIt) {
    SpeakingDetector detector;
    EXPECT_FALSE(feed_levels(detector, {{1, 0.5}}));
    EXPECT_EQ(feed_levels(detector, {{1, 0.5}}), (std::set<PeerId>{1}));
    // A short pause doesn't end it; a sample between the thresholds restarts the count.
    EXPECT_FALSE(feed_levels(detector, {{1, 0.0}}));
    EXPECT_FALSE(feed_levels(detector, {{1, 0.0}}));
    EXPECT_FALSE(feed_levels(detector, {{1, 0.03}}));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(feed_levels(detector, {{1, 0.0}}));
    // A peer missing from a sample counts as silent.
    EXPECT_EQ(feed_levels(detector, {}), std::set<PeerId>{});
    // One loud sample between quiet ones never starts it.
    for (double level : {0.5, 0.0, 0.5, 0.0}) EXPECT_FALSE(feed_levels(detector, {{1, level}}));
}

TEST(SpeakingDetector, SeveralPeopleAreReportedTogetherInIdOrder) {
    SpeakingDetector detector;
    feed_levels(detector, Levels{{3, 0.5}, {0, 0.5}});
    EXPECT_EQ(feed_levels(detector, Levels{{3, 0.5}, {0, 0.5}, {1, 0.0}}), (std::set<PeerId>{0, 3}));
}

} // namespace
} // namespace wyvel::pair_helper
