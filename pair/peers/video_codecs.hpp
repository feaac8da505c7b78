#pragma once
// Which video codecs a call offers, and in which order: AV1, then VP9, with retransmission beside
// them, and no other. webrtcbin has no call that lists its codecs or sets a connection's codec
// preferences, so the list is made from the elements this machine has, and each video
// transceiver of an offer is told the payloads it may offer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::pair_helper {

// One video codec variant the media library handles.
struct CodecCapability {
    std::string mime_type;  // "video/VP9"
    std::optional<std::uint64_t> clock_rate;
    std::optional<std::uint16_t> channels;
    std::optional<std::string> sdp_fmtp_line;
    bool operator==(const CodecCapability&) const = default;
};

// From `capabilities`, in their order within each group: every AV1 variant, every VP9 variant,
// every retransmission entry; nothing else. MIME types compare without ASCII case.
std::vector<CodecCapability> video_codec_preferences(const std::vector<CodecCapability>& capabilities);

// What this machine can both send and receive over RTP, in the library's order. AV1 is never
// among them: GStreamer 1.22 has no RTP payloader or depayloader for it.
std::vector<CodecCapability> video_codec_capabilities();

// How a video track is encoded and what its transceiver may offer.
struct VideoSend {
    std::string encoder;      // "vp9enc"
    std::string payloader;    // "rtpvp9pay"
    std::string encoding;     // "VP9", as RTP caps name it
    bool preferred = false;   // the preferences chose it; else the library's fallback, offered as it is
    bool retransmission = false;
};
// The first preferred codec this side has an encoder for; VP8 when the preferences hold none.
VideoSend video_send(const std::vector<CodecCapability>& preferences);

} // namespace wyvel::pair_helper
