#pragma once
// Everything the call loop waits on, in one bounded queue: the daemon's commands, the windows'
// events, what the media threads report, and the loop's own ticks.

#include "pair/helper_messages.hpp"
#include "pair/microphones.hpp"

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
} // namespace window_event
using WindowEvent = std::variant<window_event::LeaveCall>;

enum class Tick { fast, activity, stats };
struct LinkGone {};

using LoopInput = std::variant<ToHelper, LinkGone, CallEvent, WindowEvent, Tick>;

} // namespace wyvel::pair_helper
