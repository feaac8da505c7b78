#pragma once
// The call's sound: one capture of the chosen microphone sent to every partner, their sound
// played on the speakers, who is speaking, and the device lists the app's menus show.

#include "pair/helper_messages.hpp"
#include "pair/sound/microphones.hpp"
#include "pair/screen/screen_feed.hpp"
#include "pair/sound/speaking.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace wyvel::pair_helper {

struct Call;
struct SoundCapture;

struct CallAudio {
    std::shared_ptr<SoundCapture> capture;
    // The microphone's sound on its way to every peer connection.
    std::shared_ptr<ScreenFeed> microphone = std::make_shared<ScreenFeed>();
    bool speakers = false;  // a sound server plays what the partners say
    MicrophoneList device_list;
    std::optional<Devices> reported;
    std::optional<Device> microphone_choice;
    std::optional<std::uint16_t> mic_applied;
    std::optional<std::uint16_t> mic_failed;
    SpeakingDetector speaking;
    SpeakingDetector talking_muted;
    std::chrono::steady_clock::time_point devices_listed_at{};
    bool listing_devices = false;
};

// At call start; without a sound server the user is told once and the call sends silence.
void open_audio(Call& call);
void stop_audio(Call& call);
// When a partner's connection is up; the capture already runs, so this only says how it stands.
void ensure_audio_running(const Call& call);
void set_muted(Call& call, bool muted);
void switch_microphone(Call& call);
// Every 250 ms: the partners' and this side's levels into `speaking` and `talkingMuted`.
void poll_levels(Call& call);
void levels_ready(Call& call, std::vector<std::pair<PeerId, double>> levels, double own);
// At call start and every 3 s; the list comes back as a `DevicesListed` event.
void list_devices(Call& call);
void list_devices_when_due(Call& call);
void devices_listed(Call& call, std::optional<DevicesListing> listing);

} // namespace wyvel::pair_helper
