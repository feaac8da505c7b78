#pragma once
// The host's signalling hub: every guest's link through the call's tunnel, from its hello through
// knocking or coming back to its end, and the host user's decisions about guests.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/pair/links/link_queue.hpp"
#include "core/proxy/exchange.hpp"

#include <cstdint>
#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

// Runs one guest's link, handed over by the share listener, until it ends.
asio::awaitable<void> serve_guest_socket(std::weak_ptr<engine::Engine> engine, std::unique_ptr<proxy::ByteStream> stream);

engine::EngineResult<void> admit_guest(engine::Engine& engine, std::uint32_t knock_id);
engine::EngineResult<void> turn_away_guest(engine::Engine& engine, std::uint32_t knock_id);
engine::EngineResult<void> remove_person(engine::Engine& engine, PeerId peer);

struct HostedCall;
// A signal for every guest with a live link.
void send_to_peers(HostedCall& call, const Signal& signal);
// Tells every guest and the helper who has control now.
void announce_control(HostedCall& call);
// The helper's `control`, or `controlOf` when the controlled screen is a guest's.
ToHelper control_command(std::optional<PeerId> control, PeerId of);
// A media signal the host's helper addressed to a guest.
void relay_from_host_helper(HostedCall& call, const Signal& message);

// Ends the helper's call and then its link.
void send_helper_end(const LinkSender& helper);

} // namespace wyvel::pair
