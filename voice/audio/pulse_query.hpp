#pragma once
// One-shot questions to the sound server: its recording devices and who records from them.

#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace wyvel::voice {

// What the server's own properties say a source is, whatever it is called.
enum class MicrophoneKind { other, headset, built_in };

struct MicrophoneList {
    std::optional<std::string> default_name;
    std::vector<std::string> all;
    // What the server calls each one for people ("Built-in Audio Analog Stereo"), in the same
    // order; the names themselves are the server's ids.
    std::vector<std::string> descriptions;
    std::vector<MicrophoneKind> kinds; // in the same order
};

// Every source the server offers, in its order; nothing when the server can't be reached.
MicrophoneList list_microphones();

// The sink the server plays to by default.
std::optional<std::string> default_sink();

// Distinct lower-case program names of the processes recording right now, this one left out.
std::vector<std::string> microphone_users();

} // namespace wyvel::voice

namespace wyvel::voice {

struct MicrophoneChoice {
    std::string name;
    std::optional<std::string> passed_over; // a headset default set aside for a built-in microphone
};

bool is_headset_name(std::string_view name);
bool is_builtin_mic_name(std::string_view name);
// A headset or built-in microphone is known by its name, its description or its kind.
MicrophoneChoice choose_microphone(const std::optional<std::string>& configured, const std::string& default_name,
                                   const MicrophoneList& list);

} // namespace wyvel::voice
