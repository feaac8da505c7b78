#pragma once
// Everything the call loop waits on, in one bounded queue: the daemon's commands, the windows'
// events, what the media threads report, and the loop's own ticks.

#include "pair/helper_messages.hpp"
#include "pair/peers/peer_records.hpp"
#include "pair/sound/microphones.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace wyvel::pair_helper {

namespace call_event {
// Each peer connection has a serial, so reports of one already replaced are told apart.
struct IceCandidate {
    PeerId peer = 0;
    std::uint64_t serial = 0;
    std::uint32_t index = 0;
    std::string candidate;
};
enum class LinkPhase { connecting, connected, disconnected, failed, closed };
struct PeerState {
    PeerId peer = 0;
    std::uint64_t serial = 0;
    LinkPhase phase = LinkPhase::connecting;
};
struct ChannelMessage {
    PeerId peer = 0;
    std::uint64_t serial = 0;
    std::string label;
    std::string text;
};
struct FirstPicture {
    PeerId peer = 0;
    std::uint64_t serial = 0;
};
struct CaptureAnswer {
    std::uint64_t generation = 0;
    bool running = false;
};
// Nothing when the listing failed.
struct DevicesListed {
    std::optional<DevicesListing> listing;
};
} // namespace call_event

using CallEvent = std::variant<call_event::IceCandidate, call_event::PeerState, call_event::ChannelMessage,
                               call_event::FirstPicture, call_event::CaptureAnswer, call_event::DevicesListed>;

namespace window_event {
struct LeaveCall {};
// The host pressed a window chip's button: show or hide that window.
struct ChipPressed {
    std::uint64_t id = 0;
    bool shown = false;
    bool by_settings = false;
};
// Picking ended on a window (outcome: whether the settings hid it) or was cancelled.
struct WindowPicked {
    std::uint64_t id = 0;
    std::uint8_t outcome = 0;
};
// An input of the viewer for the screen this side drives.
struct ViewerInput {
    Input input;
};
// One piece of a stroke drawn in the viewer; `ends` closes the stroke numbered `stroke`.
struct Drawing {
    std::vector<Fraction> points;
    std::uint32_t stroke = 0;
    bool ends = false;
};
} // namespace window_event
using WindowEvent = std::variant<window_event::LeaveCall, window_event::ChipPressed, window_event::WindowPicked,
                                  window_event::ViewerInput, window_event::Drawing>;

enum class Tick { fast, activity, stats };
struct LinkGone {};

using LoopInput = std::variant<ToHelper, LinkGone, CallEvent, WindowEvent, Tick>;

} // namespace wyvel::pair_helper
