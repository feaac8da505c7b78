#pragma once
// Control of a shared screen: who drives this host's screen, the controlling guest's input on its
// way to the injector, and this side's viewer input on its way to the screen it drives.

#include "pair/call.hpp"

namespace wyvel::pair_helper {

// The daemon's `control` (of = 0) and `controlOf`.
void change_control(Call& call, std::optional<PeerId> peer, PeerId of);

// A message from a partner's "input" or "input-move" channel.
void relay_guest_input(Call& call, PeerId peer, std::string_view bytes);

// The viewer's input while this side drives the shown screen.
void send_viewer_input(Call& call, const Input& input);

// The host touching their own keyboard or mouse takes control back from the guest.
void watch_take_back(Call& call);

} // namespace wyvel::pair_helper
