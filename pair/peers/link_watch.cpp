#include "pair/peers/link_watch.hpp"

#include "core/base/log.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <map>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::call";

struct Candidates {
    std::map<std::string, bool> relay;  // candidate id -> relay candidate
    std::map<std::string, std::pair<std::string, std::string>> pairs;
    std::optional<std::string> selected;
};

bool is_relay_type(std::string type) {
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type.find("relay") != std::string::npos;
}

std::string text_field(const GstStructure* entry, const char* name) {
    const char* value = gst_structure_get_string(entry, name);
    return value ? value : "";
}

gboolean add_candidate_entry(GQuark, const GValue* value, gpointer data) {
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    const GstStructure* entry = gst_value_get_structure(value);
    auto& found = *static_cast<Candidates*>(data);
    GstWebRTCStatsType type{};
    if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    switch (type) {
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
        found.relay[text_field(entry, "id")] = is_relay_type(text_field(entry, "candidate-type"));
        break;
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
        found.pairs[text_field(entry, "id")] = {text_field(entry, "local-candidate-id"), text_field(entry, "remote-candidate-id")};
        break;
    case GST_WEBRTC_STATS_TRANSPORT:
        if (auto id = text_field(entry, "selected-candidate-pair-id"); !id.empty()) found.selected = id;
        break;
    default: break;
    }
    return TRUE;
}

void dropped(Call& call, PeerId peer, bool failed) {
    log::info(log_target, "connection dropped", {{"peer", static_cast<unsigned>(peer)}, {"failed", failed}});
    auto& recovery = call.recoveries[peer];
    recovery.note_trouble(Clock::now(), failed);
    if (!recovery.gave_up) report_link(call, peer, PairLinkState::connecting);
}

void connected(Call& call, PeerId peer) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end()) {
        report_link(call, peer, PairLinkState::direct);
        return;
    }
    auto& session = found->second;
    session.connected_before = true;
    session.stalled = false;
    session.heard_at = Clock::now();
    call.recoveries[peer].reset();
    auto connection = session.connection;
    report_link(call, peer, read_link_kind(*connection));
}

} // namespace

PairLinkState read_link_kind(PeerConnection& connection) {
    GstStructure* stats = read_stats(connection, std::chrono::seconds(2));
    if (!stats) return PairLinkState::direct;
    const auto kind = link_kind_of(stats);
    gst_structure_free(stats);
    return kind;
}

PairLinkState link_kind_of(const GstStructure* stats) {
    Candidates found;
    gst_structure_foreach(stats, add_candidate_entry, &found);
    auto relayed = [&](const std::pair<std::string, std::string>& ends) {
        auto is_relay = [&](const std::string& id) {
            auto at = found.relay.find(id);
            return at != found.relay.end() && at->second;
        };
        return is_relay(ends.first) || is_relay(ends.second);
    };
    // This library names no nominated pair; the transport's selected one stands for it.
    if (found.selected) {
        auto pair = found.pairs.find(*found.selected);
        return pair != found.pairs.end() && relayed(pair->second) ? PairLinkState::relayed : PairLinkState::direct;
    }
    for (const auto& [id, ends] : found.pairs)
        if (relayed(ends)) return PairLinkState::relayed;
    return PairLinkState::direct;
}

void on_peer_state(Call& call, PeerId peer, call_event::LinkPhase phase) {
    using call_event::LinkPhase;
    auto found = call.peers.find(peer);
    const bool was_connected = found != call.peers.end() && found->second.connected_before;
    switch (phase) {
    case LinkPhase::connected: connected(call, peer); break;
    case LinkPhase::failed:
        if (was_connected) dropped(call, peer, true);
        else if (auto& recovery = call.recoveries[peer]; recovery.trouble_since && !recovery.gave_up) {
            // A rebuilt connection that fails is still the old trouble: the budget says when to give up.
            recovery.note_trouble(Clock::now(), true);
        } else {
            report_link(call, peer, PairLinkState::failed);
        }
        break;
    case LinkPhase::disconnected:
        if (was_connected) dropped(call, peer, false);
        break;
    case LinkPhase::connecting:
    case LinkPhase::closed: break;
    }
}

void watch_links(Call& call) {
    const auto now = Clock::now();
    std::vector<std::pair<PeerId, bool>> changes;  // peer, back
    for (auto& [peer, session] : call.peers) {
        if (!session.connected_before) continue;
        const auto heard = frame_counts(*session.connection).heard.load();
        if (heard != session.heard) {
            session.heard = heard;
            session.heard_at = now;
            if (session.stalled) changes.emplace_back(peer, true);
        } else if (!session.stalled && now - session.heard_at >= quiet_link) {
            session.stalled = true;
            changes.emplace_back(peer, false);
        }
    }
    for (auto [peer, back] : changes) {
        if (back) connected(call, peer);
        else dropped(call, peer, false);
    }
}

void signalling_back(Call& call, std::optional<PeerId> only) {
    const auto now = Clock::now();
    std::vector<PeerId> noted;
    for (auto& [peer, session] : call.peers) {
        if (only && *only != peer) continue;
        const bool up = session.link == PairLinkState::direct || session.link == PairLinkState::relayed;
        if (up || !session.connected_before) continue;
        log::info(log_target, "signaling is back: recovering", {{"peer", static_cast<unsigned>(peer)}, {"pending", false}});
        call.recoveries[peer].restart_now(now);
        noted.push_back(peer);
    }
    for (auto peer : noted) report_link(call, peer, PairLinkState::connecting);
}

} // namespace wyvel::pair_helper
