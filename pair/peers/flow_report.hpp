#pragma once
// The 10 s line that makes a call's media readable from the helper's log.

#include "pair/helper_messages.hpp"
#include "pair/peers/peer_connection.hpp"

namespace wyvel::pair_helper {

// Reads the connection's statistics (at most `deadline`) and logs "flowing"; nothing when late.
void log_media_flowing(PeerId peer, PeerConnection& connection, std::chrono::milliseconds deadline);

} // namespace wyvel::pair_helper
