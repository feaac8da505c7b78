#pragma once
// How each partner's connection is doing, as the daemon shows it: connecting, direct, relayed or
// failed. The library says when a connection fails or comes back; a link that merely goes quiet
// is noticed by the packets that stop arriving.

#include "pair/call.hpp"

#include <optional>

namespace wyvel::pair_helper {

void on_peer_state(Call& call, PeerId peer, call_event::LinkPhase phase);
// Every tick: a connection that hears nothing for a while has dropped, and one that hears again is back.
void watch_links(Call& call);
// The daemon's link to its partners is back: connections that were lost start over at once.
void signalling_back(Call& call, std::optional<PeerId> only);

// Relayed when the chosen candidate pair has a relay candidate at either end; direct otherwise,
// and for a report that couldn't be had.
PairLinkState read_link_kind(PeerConnection& connection);
PairLinkState link_kind_of(const GstStructure* stats);

// How long a connection that heard its partner may go quiet before it counts as dropped.
inline constexpr std::chrono::seconds quiet_link{4};

} // namespace wyvel::pair_helper
