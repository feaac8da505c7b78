#include "pair/peers/peer_connection.hpp"

#include "core/base/log.hpp"
#include "pair/camera/camera_pictures.hpp"
#include "pair/camera/camera_tiers.hpp"
#include "pair/media_library.hpp"
#include "pair/peers/video_codecs.hpp"
#include "pair/sound/sound_level.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>

namespace wyvel::pair_helper {

namespace {
constexpr std::string_view log_target = "wyvel_pair::call";
constexpr int screen_payload = 96;
constexpr int camera_payload = 97;

// The call's video codec, the same for every connection: the registry doesn't change.
const VideoSend& call_video_send() {
    static const VideoSend send = video_send(video_codec_preferences(video_codec_capabilities()));
    return send;
}
}

struct PeerConnection {
    PeerConnectionSetup setup;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::mutex lock;
    std::map<std::string, GstWebRTCDataChannel*> channels;
    std::shared_ptr<ScreenFeed> feed;
    GstElement* screen_source = nullptr;
    GstElement* sound_source = nullptr;
    GstElement* camera_source = nullptr;
    GstElement* camera_size = nullptr;
    GstElement* camera_encoder = nullptr;
    bool camera_sending = false;
    std::shared_ptr<SoundLevel> heard = std::make_shared<SoundLevel>();
    std::atomic<bool> closed{false};
    std::atomic<bool> pictured{false};
    FrameCounts counts;
    FlowMark flow;
    bool gathered = false;  // under `lock`
    std::vector<std::pair<std::uint32_t, std::string>> held_candidates;
    // The video transceivers with the payload each sends.
    std::vector<std::pair<GstWebRTCRTPTransceiver*, int>> video_transceivers;

    ~PeerConnection() {
        close_peer_connection(*this);
        for (auto& [label, channel] : channels) g_object_unref(channel);
        if (screen_source) gst_object_unref(screen_source);
        if (sound_source) gst_object_unref(sound_source);
        for (auto* element : {camera_source, camera_size, camera_encoder})
            if (element) gst_object_unref(element);
        for (auto& [transceiver, payload] : video_transceivers) gst_object_unref(transceiver);
        if (pipeline) gst_object_unref(pipeline);
    }
};

namespace {

void report(PeerConnection& pc, CallEvent event) {
    if (!pc.closed.load()) pc.setup.report(std::move(event));
}

void on_ice_candidate(GstElement*, guint index, gchar* candidate, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    report(pc, call_event::IceCandidate{pc.setup.peer, pc.setup.serial, index, candidate ? candidate : ""});
}

void on_gathering_state(GObject* webrtc, GParamSpec*, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    GstWebRTCICEGatheringState state{};
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    std::vector<std::pair<std::uint32_t, std::string>> held;
    {
        std::lock_guard hold(pc.lock);
        pc.gathered = true;
        held = std::exchange(pc.held_candidates, {});
    }
    for (const auto& [index, candidate] : held) g_signal_emit_by_name(webrtc, "add-ice-candidate", index, candidate.c_str());
}

void on_connection_state(GObject* webrtc, GParamSpec*, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    GstWebRTCPeerConnectionState state{};
    g_object_get(webrtc, "connection-state", &state, nullptr);
    using call_event::LinkPhase;
    LinkPhase phase = LinkPhase::connecting;
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: phase = LinkPhase::connecting; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: phase = LinkPhase::connected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: phase = LinkPhase::disconnected; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: phase = LinkPhase::failed; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: phase = LinkPhase::closed; break;
    }
    report(pc, call_event::PeerState{pc.setup.peer, pc.setup.serial, phase});
}

void on_channel_message(GObject* channel, gchar* text, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    report(pc, call_event::ChannelMessage{pc.setup.peer, pc.setup.serial, label ? label : "", text ? text : ""});
    g_free(label);
}

void keep_channel(PeerConnection& pc, GstWebRTCDataChannel* channel) {
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    g_signal_connect(channel, "on-message-string", G_CALLBACK(on_channel_message), &pc);
    std::lock_guard hold(pc.lock);
    auto& slot = pc.channels[label ? label : ""];
    if (slot) g_object_unref(slot);
    slot = static_cast<GstWebRTCDataChannel*>(g_object_ref(channel));
    g_free(label);
}

void on_data_channel(GstElement*, GObject* channel, gpointer data) {
    keep_channel(*static_cast<PeerConnection*>(data), GST_WEBRTC_DATA_CHANNEL(channel));
}

GstFlowReturn on_remote_frame(GstAppSink* sink, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const auto* bytes = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        auto& picture = *pc.setup.window.picture();
        {
            std::lock_guard hold(picture.lock);
            picture.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
            for (int row = 0; row < height; ++row)
                std::memcpy(picture.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                            bytes + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(width) * 4);
            picture.width = width;
            picture.height = height;
            ++picture.serial;
        }
        gst_video_frame_unmap(&frame);
        pc.counts.received.fetch_add(1);
        pc.counts.received_width = static_cast<std::uint32_t>(width);
        pc.counts.received_height = static_cast<std::uint32_t>(height);
        pc.setup.window.post(window_command::NewPicture{});
        if (!pc.pictured.exchange(true)) report(pc, call_event::FirstPicture{pc.setup.peer, pc.setup.serial});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstElement* make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

GstFlowReturn on_remote_camera(GstAppSink* sink, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        auto picture = new_i420(static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(&frame)),
                                static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(&frame)));
        const std::uint32_t chroma = (picture.width + 1) / 2, chroma_rows = (picture.height + 1) / 2;
        auto copy_plane = [&](int plane, std::vector<std::uint8_t>& to, std::uint32_t width, std::uint32_t rows) {
            const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            for (std::uint32_t row = 0; row < rows; ++row)
                std::memcpy(to.data() + static_cast<std::size_t>(row) * width, from + static_cast<std::ptrdiff_t>(row) * stride, width);
        };
        copy_plane(0, picture.y, picture.width, picture.height);
        copy_plane(1, picture.u, chroma, chroma_rows);
        copy_plane(2, picture.v, chroma, chroma_rows);
        gst_video_frame_unmap(&frame);
        store_camera_frame(pc.setup.peer, pc.setup.partner_name, picture);
        pc.setup.window.post(window_command::RefreshCameras{});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Decoded pictures in `format`, the newest only, to `on_sample`.
GstElement* add_picture_sink(PeerConnection& pc, const char* format, GstFlowReturn (*on_sample)(GstAppSink*, gpointer)) {
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* filter = make("capsfilter");
    GstElement* sink = make("appsink");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &pc, nullptr);
    gst_bin_add_many(GST_BIN(pc.pipeline), queue, convert, filter, sink, nullptr);
    gst_element_link_many(queue, convert, filter, sink, nullptr);
    for (auto* element : {sink, filter, convert, queue}) gst_element_sync_state_with_parent(element);
    return queue;
}

// The partner's sound, measured, then played when a sound server is there.
GstElement* add_playout(PeerConnection& pc) {
    GstElement* queue = make("queue");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* filter = make("capsfilter");
    GstElement* sink = pc.setup.speakers ? make("pulsesink") : nullptr;
    if (!sink) sink = make("fakesink");
    GstCaps* caps = gst_caps_from_string(raw_sound_caps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pc.pipeline), queue, convert, resample, filter, sink, nullptr);
    gst_element_link_many(queue, convert, resample, filter, sink, nullptr);
    GstPad* measured = gst_element_get_static_pad(filter, "src");
    measure_sound_level(measured, pc.heard);
    gst_object_unref(measured);
    for (auto* element : {sink, filter, resample, convert, queue}) gst_element_sync_state_with_parent(element);
    return queue;
}

// Decoded pictures go to the viewer's slot as 0x00RRGGBB; sound goes to the speakers.
void on_decoded_pad(GstElement* decoder, GstPad* pad, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const std::string kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    GstElement* head = nullptr;
    const bool camera = g_object_get_data(G_OBJECT(decoder), "camera") != nullptr;
    if (kind.starts_with("video/x-raw") && camera) {
        head = add_picture_sink(pc, "I420", on_remote_camera);
    } else if (kind.starts_with("video/x-raw")) {
        head = add_picture_sink(pc, "BGRx", on_remote_frame);
    } else if (kind.starts_with("audio/x-raw")) {
        head = add_playout(pc);
    } else {
        head = make("fakesink");
        gst_bin_add(GST_BIN(pc.pipeline), head);
        gst_element_sync_state_with_parent(head);
    }
    GstPad* sink_pad = gst_element_get_static_pad(head, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
}

// The library names incoming pads by its own count, so the camera is told by its payload type.
bool carries_camera(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    int payload = -1;
    if (caps && !gst_caps_is_empty(caps)) gst_structure_get_int(gst_caps_get_structure(caps, 0), "payload", &payload);
    if (caps) gst_caps_unref(caps);
    return payload == camera_payload;
}

void on_incoming_stream(GstElement*, GstPad* pad, gpointer data) {
    auto& pc = *static_cast<PeerConnection*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || pc.closed.load()) return;
    GstElement* decode = make("decodebin");
    if (carries_camera(pad)) g_object_set_data(G_OBJECT(decode), "camera", GINT_TO_POINTER(1));
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_decoded_pad), &pc);
    gst_bin_add(GST_BIN(pc.pipeline), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sink_pad = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink_pad);
    gst_object_unref(sink_pad);
}

GstPadProbeReturn count_sent(GstPad* pad, GstPadProbeInfo*, gpointer data) {
    auto& counts = static_cast<PeerConnection*>(data)->counts;
    // The size rarely changes; reading it once a second is plenty.
    if (counts.sent.fetch_add(1) % 30 == 0) {
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            int width = 0, height = 0;
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            if (gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height)) {
                counts.sent_width = static_cast<std::uint32_t>(width);
                counts.sent_height = static_cast<std::uint32_t>(height);
            }
            gst_caps_unref(caps);
        }
    }
    return GST_PAD_PROBE_OK;
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

GstWebRTCSessionDescription* parse_description(SdpKind kind, const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return nullptr;
    return gst_webrtc_session_description_new(kind == SdpKind::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
                                              message);
}

std::string description_text(const GstWebRTCSessionDescription* description) {
    gchar* text = gst_sdp_message_as_text(description->sdp);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

GstPadProbeReturn count_heard(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<PeerConnection*>(data)->counts.heard.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

// Every packet from the partner leaves libnice's source inside webrtcbin.
void on_deep_element_added(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const std::string_view name = GST_OBJECT_NAME(factory);
    // Reports each second rather than each five keep packets coming from a partner that only watches.
    if (name == "rtpsession") g_object_set(element, "rtcp-min-interval", static_cast<guint64>(GST_SECOND), nullptr);
    if (name != "nicesrc") return;
    if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), count_heard,
                          data, nullptr);
        gst_object_unref(pad);
    }
}

std::string video_rtp_caps(const VideoSend& send, int payload) {
    return "application/x-rtp,media=video,encoding-name=" + send.encoding + ",payload=" + std::to_string(payload) +
           ",clock-rate=90000";
}

// Hands a video branch to the connection; retransmission is asked for on both sides.
bool link_video(PeerConnection& pc, GstElement* rtp, int payload) {
    GstPad* out = gst_element_get_static_pad(rtp, "src");
    GstPad* in = gst_element_request_pad_simple(pc.webrtc, "sink_%u");
    const bool linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    if (linked) {
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(in, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            if (call_video_send().retransmission) g_object_set(transceiver, "do-nack", TRUE, nullptr);
            pc.video_transceivers.emplace_back(transceiver, payload);
        }
    }
    if (in) gst_object_unref(in);
    return linked;
}

// The transceivers the library makes itself, for what a partner offers, ask for retransmission
// too: an answer that only receives a video still takes it repaired.
void on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind == GST_WEBRTC_KIND_VIDEO && call_video_send().retransmission) g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// An offer names only the preferred payload of each video track, so nothing else is offered.
void prefer_video_codecs(PeerConnection& pc) {
    const auto& send = call_video_send();
    if (!send.preferred) return;
    for (auto& [transceiver, payload] : pc.video_transceivers) {
        GstCaps* caps = gst_caps_from_string(video_rtp_caps(send, payload).c_str());
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
    }
}

} // namespace

std::vector<std::string> webrtcbin_ice_urls(const IceServer& server) {
    std::vector<std::string> out;
    for (const auto& url : server.urls) {
        const auto colon = url.find(':');
        if (colon == std::string::npos) continue;
        const std::string scheme = url.substr(0, colon);
        std::string rest = url.substr(colon + 1);
        if (rest.starts_with("//")) rest.erase(0, 2);
        if (scheme == "stun" || scheme == "stuns") {
            out.push_back(scheme + "://" + rest);
        } else if (scheme == "turn" || scheme == "turns") {
            out.push_back(scheme + "://" + percent_encode(server.username) + ":" + percent_encode(server.credential) + "@" + rest);
        }
    }
    return out;
}

Result<PeerConnectionHandle> new_peer_connection(PeerConnectionSetup setup) {
    if (auto started = start_media_library(); !started) return std::unexpected(started.error());
    auto pc = std::make_shared<PeerConnection>();
    pc->setup = std::move(setup);
    pc->pipeline = gst_pipeline_new(nullptr);
    pc->webrtc = make("webrtcbin");
    if (!pc->pipeline || !pc->webrtc) return fail("couldn't make a peer connection");
    gst_object_ref_sink(pc->pipeline);
    g_object_set(pc->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (pc->setup.privacy.relay_only)
        g_object_set(pc->webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    bool stun_set = false;
    for (const auto& server : pc->setup.ice_servers)
        for (const auto& url : webrtcbin_ice_urls(server)) {
            if (url.starts_with("stun")) {
                if (!std::exchange(stun_set, true)) g_object_set(pc->webrtc, "stun-server", url.c_str(), nullptr);
            } else {
                gboolean added = FALSE;
                g_signal_emit_by_name(pc->webrtc, "add-turn-server", url.c_str(), &added);
            }
        }
    g_signal_connect(pc->pipeline, "deep-element-added", G_CALLBACK(on_deep_element_added), pc.get());
    gst_bin_add(GST_BIN(pc->pipeline), pc->webrtc);
    g_signal_connect(pc->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), pc.get());
    g_signal_connect(pc->webrtc, "notify::connection-state", G_CALLBACK(on_connection_state), pc.get());
    g_signal_connect(pc->webrtc, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state), pc.get());
    g_signal_connect(pc->webrtc, "on-data-channel", G_CALLBACK(on_data_channel), pc.get());
    g_signal_connect(pc->webrtc, "pad-added", G_CALLBACK(on_incoming_stream), pc.get());
    g_signal_connect(pc->webrtc, "on-new-transceiver", G_CALLBACK(on_new_transceiver), nullptr);
    if (gst_element_set_state(pc->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail("couldn't start a peer connection");
    return pc;
}

std::uint64_t connection_serial(const PeerConnection& connection) { return connection.setup.serial; }
const FrameCounts& frame_counts(const PeerConnection& connection) { return connection.counts; }

FlowMark exchange_flow_mark(PeerConnection& connection, FlowMark mark) { return std::exchange(connection.flow, mark); }

Status create_data_channel(PeerConnection& pc, const std::string& label, bool ordered, std::optional<int> max_retransmits) {
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE,
                                              nullptr);
    if (max_retransmits) gst_structure_set(options, "max-retransmits", G_TYPE_INT, *max_retransmits, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(pc.webrtc, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel) return fail("couldn't make the data channel " + label);
    keep_channel(pc, channel);
    g_object_unref(channel);
    return {};
}

bool send_on_channel(PeerConnection& pc, const std::string& label, const std::string& text) {
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard hold(pc.lock);
        auto found = pc.channels.find(label);
        if (found == pc.channels.end()) return false;
        channel = static_cast<GstWebRTCDataChannel*>(g_object_ref(found->second));
    }
    GstWebRTCDataChannelState state{};
    g_object_get(channel, "ready-state", &state, nullptr);
    const bool open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    if (open) g_signal_emit_by_name(channel, "send-string", text.c_str());
    g_object_unref(channel);
    return open;
}

Status attach_screen(PeerConnection& pc, std::shared_ptr<ScreenFeed> feed) {
    if (pc.screen_source) return {};
    const auto& send = call_video_send();
    const bool vp9 = send.encoding == "VP9";
    GstElement* source = make("appsrc");
    GstElement* queue = make("queue");
    GstElement* convert = make("videoconvert");
    GstElement* raw = make("capsfilter");
    GstElement* encoder = make(send.encoder.c_str());
    GstElement* payloader = make(send.payloader.c_str());
    GstElement* rtp = make("capsfilter");
    if (!source || !queue || !convert || !raw || !encoder || !payloader || !rtp)
        return fail("GStreamer lacks an element of the screen's encoder");
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-bytes",
                 static_cast<guint64>(64) << 20, nullptr);
    // The newest picture matters; an encoder that falls behind skips pictures rather than lag.
    g_object_set(queue, "leaky", 2, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", static_cast<guint64>(0),
                 nullptr);
    GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(raw, "caps", i420, nullptr);
    gst_caps_unref(i420);
    g_object_set(encoder, "deadline", static_cast<gint64>(1), "cpu-used", vp9 ? 8 : 16, "end-usage", 1, "target-bitrate",
                 4000000, "keyframe-max-dist", 60, "lag-in-frames", 0, "threads", 4, nullptr);
    if (vp9) g_object_set(encoder, "row-mt", TRUE, nullptr);
    g_object_set(payloader, "mtu", 1200u, nullptr);
    GstCaps* rtp_caps = gst_caps_from_string(video_rtp_caps(send, screen_payload).c_str());
    g_object_set(rtp, "caps", rtp_caps, nullptr);
    gst_caps_unref(rtp_caps);
    gst_bin_add_many(GST_BIN(pc.pipeline), source, queue, convert, raw, encoder, payloader, rtp, nullptr);
    if (!gst_element_link_many(source, queue, convert, raw, encoder, payloader, rtp, nullptr))
        return fail("couldn't link the screen's encoder");
    if (!link_video(pc, rtp, screen_payload)) return fail("couldn't hand the screen to the peer connection");
    GstPad* encoded = gst_element_get_static_pad(encoder, "src");
    gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, count_sent, &pc, nullptr);
    gst_object_unref(encoded);
    for (auto* element : {rtp, payloader, encoder, raw, convert, queue, source}) gst_element_sync_state_with_parent(element);
    pc.counts.vp9 = vp9;
    pc.screen_source = static_cast<GstElement*>(gst_object_ref(source));
    pc.feed = std::move(feed);
    pc.feed->add(source);
    return {};
}

Status attach_sound(PeerConnection& pc) {
    if (pc.sound_source || !pc.setup.microphone) return {};
    GstElement* source = make("appsrc");
    GstElement* queue = make("queue");
    GstElement* encoder = make("opusenc");
    GstElement* payloader = make("rtpopuspay");
    GstElement* rtp = make("capsfilter");
    if (!source || !queue || !encoder || !payloader || !rtp) return fail("GStreamer lacks an element of the sound's encoder");
    GstCaps* raw = gst_caps_from_string(raw_sound_caps);
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", raw, "max-bytes",
                 static_cast<guint64>(1) << 20, nullptr);
    gst_caps_unref(raw);
    g_object_set(queue, "leaky", 2, "max-size-time", static_cast<guint64>(200 * GST_MSECOND), nullptr);
    g_object_set(encoder, "audio-type", 2048 /* voice */, nullptr);
    GstCaps* rtp_caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
    g_object_set(rtp, "caps", rtp_caps, nullptr);
    gst_caps_unref(rtp_caps);
    gst_bin_add_many(GST_BIN(pc.pipeline), source, queue, encoder, payloader, rtp, nullptr);
    if (!gst_element_link_many(source, queue, encoder, payloader, rtp, nullptr)) return fail("couldn't link the sound's encoder");
    GstPad* out = gst_element_get_static_pad(rtp, "src");
    GstPad* in = gst_element_request_pad_simple(pc.webrtc, "sink_%u");
    const bool linked = in && gst_pad_link(out, in) == GST_PAD_LINK_OK;
    gst_object_unref(out);
    if (in) gst_object_unref(in);
    if (!linked) return fail("couldn't hand the sound to the peer connection");
    for (auto* element : {rtp, payloader, encoder, queue, source}) gst_element_sync_state_with_parent(element);
    pc.sound_source = static_cast<GstElement*>(gst_object_ref(source));
    pc.setup.microphone->add(source);
    return {};
}

Status attach_camera(PeerConnection& pc) {
    if (pc.camera_source || !pc.setup.camera) return {};
    GstElement* source = make("appsrc");
    GstElement* queue = make("queue");
    GstElement* rate = make("videorate");
    GstElement* scale = make("videoscale");
    GstElement* size = make("capsfilter");
    const auto& send = call_video_send();
    const bool vp9 = send.encoding == "VP9";
    GstElement* encoder = make(send.encoder.c_str());
    GstElement* payloader = make(send.payloader.c_str());
    GstElement* rtp = make("capsfilter");
    if (!source || !queue || !rate || !scale || !size || !encoder || !payloader || !rtp)
        return fail("GStreamer lacks an element of the camera's encoder");
    GstCaps* camera = gst_caps_from_string("video/x-raw,format=I420,width=960,height=720,framerate=15/1");
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", camera, "max-bytes",
                 static_cast<guint64>(8) << 20, nullptr);
    gst_caps_unref(camera);
    g_object_set(queue, "leaky", 2, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", static_cast<guint64>(0), nullptr);
    g_object_set(rate, "max-rate", camera_frame_rate, "drop-only", TRUE, nullptr);
    g_object_set(encoder, "deadline", static_cast<gint64>(1), "cpu-used", vp9 ? 8 : 16, "end-usage", 1, "keyframe-max-dist", 60,
                 "lag-in-frames", 0, "threads", 2, nullptr);
    if (vp9) g_object_set(encoder, "row-mt", TRUE, nullptr);
    g_object_set(payloader, "mtu", 1200u, nullptr);
    GstCaps* rtp_caps = gst_caps_from_string(video_rtp_caps(send, camera_payload).c_str());
    g_object_set(rtp, "caps", rtp_caps, nullptr);
    gst_caps_unref(rtp_caps);
    gst_bin_add_many(GST_BIN(pc.pipeline), source, queue, rate, scale, size, encoder, payloader, rtp, nullptr);
    if (!gst_element_link_many(source, queue, rate, scale, size, encoder, payloader, rtp, nullptr))
        return fail("couldn't link the camera's encoder");
    if (!link_video(pc, rtp, camera_payload)) return fail("couldn't hand the camera to the peer connection");
    for (auto* element : {rtp, payloader, encoder, size, scale, rate, queue, source}) gst_element_sync_state_with_parent(element);
    pc.camera_source = static_cast<GstElement*>(gst_object_ref(source));
    pc.camera_size = static_cast<GstElement*>(gst_object_ref(size));
    pc.camera_encoder = static_cast<GstElement*>(gst_object_ref(encoder));
    return tune_camera_encoder(pc, default_camera_width);
}

void set_camera_sending(PeerConnection& pc, bool on) {
    if (!pc.camera_source || pc.camera_sending == on) return;
    pc.camera_sending = on;
    if (on) pc.setup.camera->add(pc.camera_source);
    else pc.setup.camera->remove(pc.camera_source);
}

bool has_camera_sender(const PeerConnection& pc) { return pc.camera_source != nullptr; }

Status tune_camera_encoder(PeerConnection& pc, std::uint32_t width) {
    if (!pc.camera_encoder || pc.closed.load()) return fail("the connection has no camera sender");
    const auto tier = camera_tier(width);
    const auto scaled_width = static_cast<int>(960.0 / tier.scale_down) & ~1;
    const auto scaled_height = static_cast<int>(720.0 / tier.scale_down) & ~1;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, scaled_width, "height", G_TYPE_INT, scaled_height, nullptr);
    g_object_set(pc.camera_size, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(pc.camera_encoder, "target-bitrate", static_cast<gint>(tier.bitrate), nullptr);
    return {};
}

double heard_level(PeerConnection& pc) { return take_sound_level(*pc.heard); }

Result<std::string> create_description(PeerConnection& pc, SdpKind kind, bool apply) {
    const char* signal = kind == SdpKind::offer ? "create-offer" : "create-answer";
    if (kind == SdpKind::offer) prefer_video_codecs(pc);
    auto reply = await_promise(kind == SdpKind::offer ? "making the offer" : "making the answer",
                               [&](GstPromise* promise) { g_signal_emit_by_name(pc.webrtc, signal, nullptr, promise); });
    if (!reply) return std::unexpected(reply.error());
    if (!*reply) return fail("the media library made no description");
    GstWebRTCSessionDescription* description = nullptr;
    gst_structure_get(*reply, kind == SdpKind::offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
    gst_structure_free(*reply);
    if (!description) return fail("the media library made no description");
    std::string text = description_text(description);
    if (apply) {
        auto set = await_promise("setting the local description", [&](GstPromise* promise) {
            g_signal_emit_by_name(pc.webrtc, "set-local-description", description, promise);
        });
        gst_webrtc_session_description_free(description);
        if (!set) return std::unexpected(set.error());
        if (*set) gst_structure_free(*set);
    } else {
        gst_webrtc_session_description_free(description);
    }
    return text;
}

Status set_remote_description(PeerConnection& pc, SdpKind kind, const std::string& sdp) {
    GstWebRTCSessionDescription* description = parse_description(kind, sdp);
    if (!description) return fail("the partner's description doesn't parse");
    auto set = await_promise("setting the remote description", [&](GstPromise* promise) {
        g_signal_emit_by_name(pc.webrtc, "set-remote-description", description, promise);
    });
    gst_webrtc_session_description_free(description);
    if (!set) return std::unexpected(set.error());
    if (*set) gst_structure_free(*set);
    return {};
}

std::optional<std::string> remote_description(PeerConnection& pc) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(pc.webrtc, "remote-description", &description, nullptr);
    if (!description) return std::nullopt;
    std::string text = description_text(description);
    gst_webrtc_session_description_free(description);
    return text;
}

bool has_local_offer(PeerConnection& pc) {
    GstWebRTCSignalingState state{};
    g_object_get(pc.webrtc, "signaling-state", &state, nullptr);
    return state == GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER;
}

void add_ice_candidate(PeerConnection& pc, std::uint32_t index, const std::string& candidate) {
    {
        // A partner's candidate added while ours are still being gathered can stall the gathering for good.
        std::lock_guard hold(pc.lock);
        if (!pc.gathered) {
            if (pc.held_candidates.size() < 256) pc.held_candidates.emplace_back(index, candidate);
            return;
        }
    }
    g_signal_emit_by_name(pc.webrtc, "add-ice-candidate", index, candidate.c_str());
}

std::string local_mid(PeerConnection& pc, std::uint32_t index) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(pc.webrtc, "local-description", &description, nullptr);
    if (!description) return "";
    std::string mid;
    if (index < gst_sdp_message_medias_len(description->sdp)) {
        const char* value = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, index), "mid");
        if (value) mid = value;
    }
    gst_webrtc_session_description_free(description);
    return mid;
}

GstStructure* read_stats(PeerConnection& pc, std::chrono::milliseconds deadline) {
    if (pc.closed.load()) return nullptr;
    auto reply = await_promise(
        "reading statistics", [&](GstPromise* promise) { g_signal_emit_by_name(pc.webrtc, "get-stats", nullptr, promise); },
        deadline);
    return reply ? *reply : nullptr;
}

void close_peer_connection(PeerConnection& pc) {
    if (pc.closed.exchange(true)) return;
    if (pc.feed && pc.screen_source) pc.feed->remove(pc.screen_source);
    if (pc.setup.microphone && pc.sound_source) pc.setup.microphone->remove(pc.sound_source);
    set_camera_sending(pc, false);
    if (pc.webrtc) g_signal_handlers_disconnect_by_data(pc.webrtc, &pc);
    if (pc.pipeline) gst_element_set_state(pc.pipeline, GST_STATE_NULL);
    log::debug(log_target, "peer connection closed", {{"peer", static_cast<unsigned>(pc.setup.peer)}});
}

} // namespace wyvel::pair_helper
