#include "pair/peers/flow_report.hpp"

#include "core/base/log.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <cmath>

namespace wyvel::pair_helper {

namespace {

struct FlowTotals {
    std::uint64_t audio_in = 0, audio_out = 0;
    double rtt_ms = 0;
};

gboolean add_entry(GQuark, const GValue* value, gpointer data) {
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    const GstStructure* entry = gst_value_get_structure(value);
    auto& totals = *static_cast<FlowTotals*>(data);
    GstWebRTCStatsType type{};
    if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    const char* kind = gst_structure_get_string(entry, "kind");
    const bool audio = kind && std::string_view(kind) == "audio";
    guint64 packets = 0;
    if (type == GST_WEBRTC_STATS_INBOUND_RTP && audio && gst_structure_get_uint64(entry, "packets-received", &packets))
        totals.audio_in += packets;
    if (type == GST_WEBRTC_STATS_OUTBOUND_RTP && audio && gst_structure_get_uint64(entry, "packets-sent", &packets))
        totals.audio_out += packets;
    double rtt = 0;
    if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(entry, "round-trip-time", &rtt))
        totals.rtt_ms = rtt * 1000.0;
    return TRUE;
}

} // namespace

void log_media_flowing(PeerId peer, PeerConnection& connection, std::chrono::milliseconds deadline) {
    if (!log::enabled(log::Level::info, "wyvel_pair::call")) return;
    GstStructure* stats = read_stats(connection, deadline);
    if (!stats) return;
    FlowTotals totals;
    gst_structure_foreach(stats, add_entry, &totals);
    gst_structure_free(stats);
    // The library counts no frames and measures no rates: the pad probes' counts stand in for them.
    const auto& counts = frame_counts(connection);
    const FlowMark now{counts.sent.load(), counts.received.load(), std::chrono::steady_clock::now()};
    const auto before = exchange_flow_mark(connection, now);
    const double span = before.at == std::chrono::steady_clock::time_point{}
                            ? 0.0
                            : std::chrono::duration<double>(now.at - before.at).count();
    auto rate = [&](std::uint64_t to, std::uint64_t from) { return span > 0 ? static_cast<double>(to - from) / span : 0.0; };
    const auto in_size = fmt::format("{}x{}", counts.received_width.load(), counts.received_height.load());
    const auto out_size = fmt::format("{}x{}", counts.sent_width.load(), counts.sent_height.load());
    const bool receives = counts.received.load() > 0, sends = counts.sent.load() > 0;
    log::info("wyvel_pair::call", "flowing",
              {{"peer", static_cast<unsigned>(peer)},
               {"audio_in", totals.audio_in},
               {"audio_out", totals.audio_out},
               {"video_in", now.received},
               {"video_out", now.sent},
               {"rtt_ms", std::round(totals.rtt_ms)},
               {"in_fps", rate(now.received, before.received)},
               {"in_size", in_size},
               {"buffer_ms", 0},
               {"decode_ms", 0},
               {"freezes", 0},
               {"out_fps", rate(now.sent, before.sent)},
               {"out_size", out_size},
               {"encode_ms", 0},
               {"encoder", sends ? (counts.vp9.load() ? "libvpx VP9" : "libvpx VP8") : ""},
               {"limited", sends ? "None" : ""},
               {"sizes_in", receives ? in_size : ""},
               {"sizes_out", sends ? out_size : ""}});
}

} // namespace wyvel::pair_helper
