#pragma once
// Who steers the shared screen and whose screen is shared: the host keeps the one record of both
// and announces each change; a sharing guest asks the host to hand control of its own screen.

#include "core/engine/engine_error.hpp"
#include "core/pair/links/signals.hpp"

#include <optional>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::pair {

struct HostedCall;
struct JoinedCall;

engine::EngineResult<void> give_control(engine::Engine& engine, PeerId person);
engine::EngineResult<void> take_back_control(engine::Engine& engine);
engine::EngineResult<void> ask_for_control(engine::Engine& engine);
engine::EngineResult<void> set_host_sharing(engine::Engine& engine, bool on);
engine::EngineResult<void> let_person_share(engine::Engine& engine, PeerId person);
engine::EngineResult<void> ask_to_share(engine::Engine& engine, bool ask);
engine::EngineResult<void> stop_own_share(engine::Engine& engine);
engine::EngineResult<void> set_drawing(engine::Engine& engine, bool on);
engine::EngineResult<void> clear_marks(engine::Engine& engine);

// The host's handling of a guest's control, screen-turn and share-wish signals; whether the
// call changed. Adds a notice for the host's user when there is one.
bool apply_guest_turn_signal(HostedCall& call, PeerId sender, const Signal& message, std::optional<std::string>& notice);

// Ends control of whichever screen and tells everyone; the owner is kept.
void end_control(HostedCall& call);
// Settles what a new screen turn ends and tells everybody who shares.
void announce_sharer(HostedCall& call);

struct PairState;
// The helper's reports about capture, control and marks; false when `report` is none of them.
bool apply_helper_turn_report(PairState& state, bool host, const FromHelper& report);

// The guest's side of the host's control and sharer announcements.
void apply_host_turn_signal(JoinedCall& call, const Signal& message);

} // namespace wyvel::pair
