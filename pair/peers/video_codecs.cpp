#include "pair/peers/video_codecs.hpp"

#include <gst/gst.h>

#include <array>

namespace wyvel::pair_helper {

namespace {

bool same_mime_type(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool has_elements(std::initializer_list<const char*> factories) {
    for (const char* name : factories) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return false;
        gst_object_unref(factory);
    }
    return true;
}

// The codecs a track can be sent with: the encoder this helper tunes, its payloader, and what
// the far side needs to take it apart.
struct KnownCodec {
    std::string_view mime_type;
    std::string_view encoding;
    const char* encoder;
    const char* payloader;
    const char* depayloader;
    const char* decoder;
};
constexpr std::array<KnownCodec, 2> known_codecs = {{
    {"video/VP8", "VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"},
    {"video/VP9", "VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"},
}};

} // namespace

std::vector<CodecCapability> video_codec_preferences(const std::vector<CodecCapability>& capabilities) {
    std::vector<CodecCapability> out;
    for (std::string_view name : {"video/AV1", "video/VP9", "video/rtx"})
        for (const auto& capability : capabilities)
            if (same_mime_type(capability.mime_type, name)) out.push_back(capability);
    return out;
}

std::vector<CodecCapability> video_codec_capabilities() {
    std::vector<CodecCapability> out;
    for (const auto& codec : known_codecs)
        if (has_elements({codec.encoder, codec.payloader, codec.depayloader, codec.decoder}))
            out.push_back({std::string(codec.mime_type), 90000, std::nullopt, std::nullopt});
    if (has_elements({"rtprtxsend", "rtprtxreceive"})) out.push_back({"video/rtx", 90000, std::nullopt, std::nullopt});
    return out;
}

VideoSend video_send(const std::vector<CodecCapability>& preferences) {
    VideoSend send{"vp8enc", "rtpvp8pay", "VP8"};
    bool chosen = false;
    for (const auto& preference : preferences) {
        if (same_mime_type(preference.mime_type, "video/rtx")) {
            send.retransmission = true;
            continue;
        }
        if (chosen) continue;
        for (const auto& codec : known_codecs)
            if (same_mime_type(preference.mime_type, codec.mime_type)) {
                send = {codec.encoder, codec.payloader, std::string(codec.encoding), true, send.retransmission};
                chosen = true;
            }
    }
    return send;
}

} // namespace wyvel::pair_helper
