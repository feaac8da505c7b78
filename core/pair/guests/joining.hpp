#pragma once
// Joining another host's call as a guest: the invite's host is dialled over TLS (verified against
// the trusted certificates), the guest knocks and follows the host's signalling session, and comes
// back with its rejoin token when the connection drops.

#include "core/engine/engine_error.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct JoinedCall;

// The shared terminal's output a guest keeps.
inline constexpr std::size_t terminal_output_limit = 64 * 1024;
void append_terminal_output(JoinedCall& call, std::string_view data);

// Checks the invite and starts joining; the call's progress shows in the state.
engine::EngineResult<void> join_pair_call(std::shared_ptr<engine::Engine> engine, std::string_view invite);

} // namespace wyvel::pair
