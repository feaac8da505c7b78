#include "pair/flow_report.hpp"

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
    const auto& counts = frame_counts(connection);
    log::info("wyvel_pair::call", "flowing",
              {{"peer", static_cast<unsigned>(peer)},
               {"audio_in", totals.audio_in},
               {"audio_out", totals.audio_out},
               {"video_in", counts.received.load()},
               {"video_out", counts.sent.load()},
               {"rtt_ms", std::round(totals.rtt_ms)}});
}

} // namespace wyvel::pair_helper
