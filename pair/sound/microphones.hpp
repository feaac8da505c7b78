#pragma once
// The microphones the sound server offers, in the order the call's device choice numbers them,
// and the devices report the app shows.

#include "pair/helper_messages.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

// One recording device as the sound server names it: `id` is the server's source name.
struct RecordingDevice {
    std::string name;
    std::string id;
};

// Every recording device by index, the first being the "default" marker when the server names a
// default; `system_default` is that default itself.
struct RecordingDevices {
    std::vector<RecordingDevice> entries;
    std::optional<RecordingDevice> system_default;
};

struct Microphone {
    std::uint16_t index = 0;
    std::string id;
    std::string name;
};

struct MicrophoneList {
    std::vector<Microphone> entries;
    std::optional<std::string> default_name;
    std::uint16_t default_index = 0;  // the marker's index, or the entry matched as the default
};

MicrophoneList list_microphones(const RecordingDevices& devices);

// One listing of everything the app's device menus offer.
struct DevicesListing {
    MicrophoneList microphones;
    std::vector<Device> cameras;
};

Devices build_devices_report(const MicrophoneList& microphones, std::vector<Device> cameras);

// The sound server's recording devices; nothing when no sound server answers.
std::optional<RecordingDevices> read_recording_devices();

// The first entry with both texts equal, else the same name, else the same id.
const Device* find_device(const std::vector<Device>& list, const std::optional<Device>& choice);

// The device index the call records from for a choice: its entry's, else the default's.
std::uint16_t microphone_index(const MicrophoneList& list, const std::optional<Device>& choice);

} // namespace wyvel::pair_helper
