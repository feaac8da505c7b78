#pragma once
// Joining another host's call as a guest: the invite's host is dialled over TLS (verified against
// the trusted certificates), the guest knocks and follows the host's signalling session, and comes
// back with its rejoin token when the connection drops.

#include "core/engine/engine_error.hpp"
#include "core/pair/links/signals.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct JoinedCall;

// The shared terminal's output a guest keeps.
inline constexpr std::size_t terminal_output_limit = 1024 * 1024;
// The host's word on its shared terminal: the same terminal keeps the copy, another starts it afresh.
void apply_shared_terminal(JoinedCall& call, std::optional<SharedTerm> term);
// Takes the host's output into the copy; true when it is new output the app should show live.
bool apply_terminal_output(JoinedCall& call, const signal::TermOutput& output);

// Checks the invite and starts joining; the call's progress shows in the state.
engine::EngineResult<void> join_pair_call(std::shared_ptr<engine::Engine> engine, std::string_view invite);

} // namespace wyvel::pair
