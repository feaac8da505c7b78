#pragma once
// Offer and answer between two peers, bound to their certificates: the answering side commits to
// a hash of its certificate before it sees the offer, and an answer with another certificate is
// refused. Both sides also show a short code made from both certificates, so a relay that
// rewrote the commitment as well is caught when the two people compare it.

#include "pair/call.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::pair_helper {

// The value of the description's fingerprint lines; none when there is none or they disagree.
std::optional<std::string> sdp_fingerprint(std::string_view sdp);
std::string normalize_fingerprint(std::string_view value);
// SHA-256 of the normalised fingerprint, as 64 lower-case hex digits.
std::string certificate_hash(std::string_view value);
// The media kind of every section and the direction lines, in order ("audio sendrecv video ...").
std::string sdp_sections(std::string_view sdp);
// Six digits, grouped "123 456", the same on both sides whichever side computes them.
std::string short_authentication_string(std::string_view own_hash, std::string_view partner_hash);

// Handles one signal the daemon relayed from a partner.
void run_peer_negotiation(Call& call, const Signal& signal);

// A candidate of our own connection, on its way to the partner.
void send_local_candidate(Call& call, const call_event::IceCandidate& candidate);

} // namespace wyvel::pair_helper
