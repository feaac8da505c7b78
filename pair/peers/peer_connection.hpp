#pragma once
// One peer connection: a webrtcbin in a pipeline of its own, the screen it sends, the screen it
// receives and its data channels. Its callbacks run on GStreamer's threads and only report.

#include "core/base/result.hpp"
#include "pair/call_events.hpp"
#include "pair/helper_messages.hpp"
#include "pair/screen/screen_feed.hpp"
#include "pair/windows/window_commands.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::pair_helper {

struct PeerConnectionSetup {
    PeerId peer = 0;
    std::uint64_t serial = 0;
    std::vector<IceServer> ice_servers;
    Privacy privacy;
    std::function<void(CallEvent)> report;
    WindowProxy window;
    std::shared_ptr<ScreenFeed> microphone;
    std::shared_ptr<ScreenFeed> camera;
    std::string partner_name;
    bool speakers = false;  // plays the partner's sound; else it is only measured
};

// What the pad probes counted: the library's own statistics carry no frame counts.
struct FrameCounts {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint32_t> sent_width{0}, sent_height{0};
    std::atomic<std::uint32_t> received_width{0}, received_height{0};
    std::atomic<bool> vp9{true};
    std::atomic<std::uint64_t> heard{0};  // packets from the partner, of any kind
};

// What the last flow report saw, for the frame rates of the next one.
struct FlowMark {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::chrono::steady_clock::time_point at{};
};

struct PeerConnection;
using PeerConnectionHandle = std::shared_ptr<PeerConnection>;

Result<PeerConnectionHandle> new_peer_connection(PeerConnectionSetup setup);

std::uint64_t connection_serial(const PeerConnection& connection);
const FrameCounts& frame_counts(const PeerConnection& connection);
// Swaps in this report's mark and gives the previous one.
FlowMark exchange_flow_mark(PeerConnection& connection, FlowMark mark);

// A data channel; messages arrive as `ChannelMessage` events. `max_retransmits` unset = reliable.
Status create_data_channel(PeerConnection& connection, const std::string& label, bool ordered,
                           std::optional<int> max_retransmits = std::nullopt);
// Sends text on the channel of that label when it is open; false when it isn't.
bool send_on_channel(PeerConnection& connection, const std::string& label, const std::string& text);

// Adds the send branch of the screen; the offer or answer made after it carries the track.
Status attach_screen(PeerConnection& connection, std::shared_ptr<ScreenFeed> feed);
// The microphone's Opus track.
Status attach_sound(PeerConnection& connection);
// The camera's track; it carries pictures only while sending is on.
Status attach_camera(PeerConnection& connection);
void set_camera_sending(PeerConnection& connection, bool on);
bool has_camera_sender(const PeerConnection& connection);
// Sizes, paces and caps the camera's encoder for the width the partner shows it at.
Status tune_camera_encoder(PeerConnection& connection, std::uint32_t width);
// How loud the partner was since the last call, 0..1.
double heard_level(PeerConnection& connection);

enum class SdpKind { offer, answer };
// The description's SDP text; `apply` also sets it as the local description.
Result<std::string> create_description(PeerConnection& connection, SdpKind kind, bool apply);
Status set_remote_description(PeerConnection& connection, SdpKind kind, const std::string& sdp);
std::optional<std::string> remote_description(PeerConnection& connection);
// True while an offer of ours waits for its answer.
bool has_local_offer(PeerConnection& connection);
void add_ice_candidate(PeerConnection& connection, std::uint32_t index, const std::string& candidate);
// The media id of the section at `index` in the local description, "" when unknown.
std::string local_mid(PeerConnection& connection, std::uint32_t index);

// The statistics report, owned by the caller; null after the deadline.
GstStructure* read_stats(PeerConnection& connection, std::chrono::milliseconds deadline);

// Stops the pipeline; reports stop first. Safe to call twice.
void close_peer_connection(PeerConnection& connection);

// The webrtcbin form of an ICE server's URLs: "stun://host:port", "turn://user:pass@host:port?...".
std::vector<std::string> webrtcbin_ice_urls(const IceServer& server);

} // namespace wyvel::pair_helper
