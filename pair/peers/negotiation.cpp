#include "pair/peers/negotiation.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"

#include <algorithm>
#include <cctype>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::call";

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

template <class F>
void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        f(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

void signaling_failed(const Error& error) { log::warn(log_target, "signaling failed", {{"error", error.message()}}); }

// Reports the partner's certificate, shows the code both sides compare and flushes held candidates.
void finish_negotiation(Call& call, PeerId peer) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end()) return;
    auto& session = found->second;
    session.negotiated = true;
    for (const auto& held : std::exchange(session.pending_candidates, {}))
        add_ice_candidate(*session.connection, held.index, held.candidate);
    auto remote = remote_description(*session.connection);
    if (!remote) return;
    auto partner = sdp_fingerprint(*remote);
    if (!partner) return;
    const auto partner_hash = certificate_hash(*partner);
    call.reports.send(from_helper::Connected{peer, partner_hash});
    if (!call.own_certificate) return;
    const auto code = short_authentication_string(*call.own_certificate, partner_hash);
    log::info(log_target, "call code", {{"peer", static_cast<unsigned>(peer)}, {"code", code}});
    call.window.post(window_command::ShowCode{"Code " + code});
    notify_user(call, "Your call code with " + peer_name(call, peer) + " is " + code +
                          ". Check that they see the same code; if not, end the call.");
}

void forget_partner(Call& call, PeerId peer) {
    remove_session(call, peer);
    call.recoveries.erase(peer);
    if (auto probe = call.probes.find(peer); probe != call.probes.end()) {
        close_peer_connection(*probe->second.connection);
        call.probes.erase(probe);
    }
    call.greeted.erase(peer);
    call.commitments.erase(peer);
    std::erase_if(call.people, [&](const auto& person) { return person.first == peer; });
    if (call.viewing == peer) {
        call.window.post(window_command::CloseViewer{peer});
        call.viewing.reset();
    }
    if (call.controlling && call.control_target == peer) call.controlling = false;
    // A partner who left leaves no picture behind in the cameras window.
    remove_camera_tile(peer);
    call.window.post(window_command::RefreshCameras{});
}

void remember_own_certificate(Call& call, const std::string& sdp) {
    if (auto own = sdp_fingerprint(sdp)) call.own_certificate = certificate_hash(*own);
}

Status prepare_probe(Call& call, PeerId peer) {
    if (auto earlier = call.probes.find(peer);
        earlier != call.probes.end() && Clock::now() - earlier->second.made < std::chrono::seconds(1))
        return {};
    auto connection = make_peer_connection(call, peer);
    if (!connection) return std::unexpected(connection.error());
    if (auto made = create_data_channel(**connection, "probe", true); !made) return made;
    auto offer = create_description(**connection, SdpKind::offer, false);
    if (!offer) return std::unexpected(offer.error());
    auto fingerprint = sdp_fingerprint(*offer);
    if (!fingerprint) return fail("no certificate to commit to");
    remember_own_certificate(call, *offer);
    if (auto earlier = call.probes.find(peer); earlier != call.probes.end()) close_peer_connection(*earlier->second.connection);
    call.probes[peer] = Probe{*connection, Clock::now()};
    send_signal(call, signal::Commit{call.you, peer, certificate_hash(*fingerprint)});
    return {};
}

// The connection this side offers: its microphone, screen and camera in that order (the partner's
// tracks take the sections in the same order), then the channels for camera asks, drawing and input.
Result<PeerConnectionHandle> build_offer_connection(Call& call, PeerId peer) {
    auto connection = make_peer_connection(call, peer);
    if (!connection) return connection;
    auto& pc = **connection;
    if (auto attached = attach_sound(pc); !attached) return std::unexpected(attached.error());
    if (auto attached = attach_screen(pc, call.screen); !attached) return std::unexpected(attached.error());
    if (auto attached = attach_call_media(call, peer, pc); !attached) return std::unexpected(attached.error());
    for (const char* label : {"camera", "draw", "input"})
        if (auto made = create_data_channel(pc, label, true); !made) return std::unexpected(made.error());
    if (auto made = create_data_channel(pc, "input-move", false, 0); !made) return std::unexpected(made.error());
    return connection;
}

Status make_offer(Call& call, PeerId peer, const std::string& hash) {
    if (call.greeted.erase(peer) == 0) return {};
    call.commitments[peer] = hash;
    auto connection = build_offer_connection(call, peer);
    if (!connection) return std::unexpected(connection.error());
    auto offer = create_description(**connection, SdpKind::offer, true);
    if (!offer) return std::unexpected(offer.error());
    remember_own_certificate(call, *offer);
    log::debug(log_target, "offered", {{"peer", static_cast<unsigned>(peer)}, {"sections", sdp_sections(*offer)}});
    auto& session = install_session(call, peer, *connection, true);
    session.sends_screen = true;
    send_signal(call, signal::Offer{call.you, peer, *offer});
    return {};
}

Status answer_offer(Call& call, PeerId peer, const std::string& sdp) {
    auto probe = call.probes.find(peer);
    if (probe == call.probes.end()) {
        log::warn(log_target, "ignored an offer nobody asked for", {{"peer", static_cast<unsigned>(peer)}});
        return {};
    }
    auto connection = probe->second.connection;
    call.probes.erase(probe);
    if (auto set = set_remote_description(*connection, SdpKind::offer, sdp); !set) return set;
    const bool sends_screen = is_sharing(call);
    if (auto attached = attach_sound(*connection); !attached) return attached;
    if (sends_screen)
        if (auto attached = attach_screen(*connection, call.screen); !attached) return attached;
    if (auto attached = attach_call_media(call, peer, *connection); !attached) return attached;
    auto answer = create_description(*connection, SdpKind::answer, true);
    if (!answer) return std::unexpected(answer.error());
    log::debug(log_target, "answered", {{"peer", static_cast<unsigned>(peer)}, {"sections", sdp_sections(*answer)}});
    auto& session = install_session(call, peer, connection, false);
    session.sends_screen = sends_screen;
    send_signal(call, signal::Answer{call.you, peer, *answer});
    finish_negotiation(call, peer);
    return {};
}

Status check_answer(Call& call, PeerId peer, const std::string& sdp) {
    const auto fingerprint = sdp_fingerprint(sdp);
    std::optional<std::string> answer_hash;
    if (fingerprint) answer_hash = certificate_hash(*fingerprint);
    auto commitment = call.commitments.find(peer);
    auto session = call.peers.find(peer);
    const bool negotiated = session != call.peers.end() && session->second.negotiated;
    if (commitment == call.commitments.end()) {
        log::debug(log_target, "ignored a late or repeated answer", {{"peer", static_cast<unsigned>(peer)}});
        return {};
    }
    const bool accepted = answer_hash && *answer_hash == commitment->second;
    call.commitments.erase(commitment);
    if (!accepted) {
        log::warn(log_target, "an answer didn't match its commitment", {{"peer", static_cast<unsigned>(peer)}});
        remove_session(call, peer);
        if (call.viewing == peer) {
            call.window.post(window_command::CloseViewer{peer});
            call.viewing.reset();
        }
        call.reports.send(from_helper::Link{peer, PairLinkState::failed});
        notify_user(call, "The connection to " + peer_name(call, peer) +
                              " didn't check out: its certificate isn't the one it promised. Someone may be in the "
                              "middle. End the call and pair again.");
        return {};
    }
    if (session == call.peers.end() || negotiated) return {};
    if (auto set = set_remote_description(*session->second.connection, SdpKind::answer, sdp); !set) return set;
    finish_negotiation(call, peer);
    return {};
}

void take_candidate(Call& call, PeerId peer, const signal::Ice& ice) {
    auto found = call.peers.find(peer);
    if (found == call.peers.end() || ice.index < 0 || ice.candidate.empty()) return;
    auto& session = found->second;
    const auto index = static_cast<std::uint32_t>(ice.index);
    if (session.negotiated) add_ice_candidate(*session.connection, index, ice.candidate);
    else if (session.pending_candidates.size() < 256) session.pending_candidates.push_back({index, ice.candidate});
}

} // namespace

std::optional<std::string> sdp_fingerprint(std::string_view sdp) {
    std::optional<std::string> first;
    bool disagree = false;
    each_line(sdp, [&](std::string_view line) {
        line = trim(line);
        if (!line.starts_with("a=fingerprint:")) return;
        auto value = std::string(trim(line.substr(14)));
        if (!first) first = value;
        else if (normalize_fingerprint(value) != normalize_fingerprint(*first)) disagree = true;
    });
    if (disagree) return std::nullopt;
    return first;
}

std::string normalize_fingerprint(std::string_view value) {
    value = trim(value);
    if (value.size() > 6 && (value.starts_with("sha-256") || value.starts_with("SHA-256"))) value.remove_prefix(7);
    std::string out;
    for (char c : value) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

std::string certificate_hash(std::string_view value) { return to_hex(sha256(normalize_fingerprint(value))); }

std::string sdp_sections(std::string_view sdp) {
    std::string out;
    auto add = [&](std::string_view item) {
        if (!out.empty()) out += ' ';
        out += item;
    };
    each_line(sdp, [&](std::string_view line) {
        if (line.size() >= 2 && line.starts_with("m=")) {
            line.remove_prefix(2);
            add(line.substr(0, line.find(' ')));
        } else if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive") {
            add(line.substr(2));
        }
    });
    return out;
}

std::string short_authentication_string(std::string_view own_hash, std::string_view partner_hash) {
    const auto [low, high] = std::minmax(own_hash, partner_hash);
    const auto digest = sha256(std::string("wyvel pair code\n") + std::string(low) + "\n" + std::string(high));
    const std::uint32_t number = (static_cast<std::uint32_t>(digest[0]) << 24 | static_cast<std::uint32_t>(digest[1]) << 16 |
                                  static_cast<std::uint32_t>(digest[2]) << 8 | digest[3]) % 1000000;
    auto digits = std::to_string(number);
    digits.insert(0, 6 - digits.size(), '0');
    return digits.substr(0, 3) + " " + digits.substr(3);
}

void send_local_candidate(Call& call, const call_event::IceCandidate& candidate) {
    PeerConnectionHandle connection;
    if (auto found = call.peers.find(candidate.peer);
        found != call.peers.end() && connection_serial(*found->second.connection) == candidate.serial)
        connection = found->second.connection;
    else if (auto probe = call.probes.find(candidate.peer);
             probe != call.probes.end() && connection_serial(*probe->second.connection) == candidate.serial)
        return;  // a probe's candidates describe no connection anyone uses
    if (!connection || candidate.candidate.empty()) return;
    // Host candidates name this machine's own addresses.
    if (call.privacy.hide_local_address && candidate.candidate.find(" typ host") != std::string::npos) return;
    send_signal(call, signal::Ice{call.you, candidate.peer, local_mid(*connection, candidate.index),
                                        static_cast<std::int32_t>(candidate.index), candidate.candidate});
}

void run_peer_negotiation(Call& call, const Signal& signal) {
    namespace s = signal;
    Status handled = std::visit(
        [&](const auto& message) -> Status {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, s::Joined>) {
                call.people.emplace_back(message.peer, message.name);
                greet_peer(call, message.peer);
            } else if constexpr (std::is_same_v<T, s::Left>) {
                forget_partner(call, message.peer);
            } else if constexpr (std::is_same_v<T, s::Commit>) {
                if (message.hash) return make_offer(call, message.from, *message.hash);
                return prepare_probe(call, message.from);
            } else if constexpr (std::is_same_v<T, s::Recall>) {
                remove_session(call, message.from);
                greet_peer(call, message.from);
            } else if constexpr (std::is_same_v<T, s::Offer>) {
                return answer_offer(call, message.from, message.sdp);
            } else if constexpr (std::is_same_v<T, s::Answer>) {
                return check_answer(call, message.from, message.sdp);
            } else if constexpr (std::is_same_v<T, s::Ice>) {
                take_candidate(call, message.from, message);
            }
            return {};
        },
        signal);
    if (!handled) signaling_failed(handled.error());
}

} // namespace wyvel::pair_helper
